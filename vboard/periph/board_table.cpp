#include "periph/board_table.hpp"

#include "periph/rcc.hpp"
#include "periph/scs.hpp"

namespace vboard {
namespace {

std::unique_ptr<Peripheral> make_scs(BoardContext& context) {
  return std::make_unique<SystemControlSpace>(context);
}

std::unique_ptr<Peripheral> make_rcc(BoardContext& context) {
  return std::make_unique<Rcc>(context);
}

}  // namespace

const std::vector<PeripheralInfo>& stm32f746_board() {
  static const std::vector<PeripheralInfo> board{
      // Cortex-M7 system control space: SysTick, NVIC, SCB, FPU and debug registers.
      {"SCS", 0xE000E000, 0x1000, {}, {}, &make_scs},
      // Reset and clock control; interrupt 5 is the RCC global interrupt.
      {"RCC", 0x40023800, 0x400, {5}, {}, &make_rcc},
  };
  return board;
}

}  // namespace vboard
