#pragma once

#include <memory>

#include "periph/board_context.hpp"
#include "periph/register_block.hpp"
#include "periph/system/systick.hpp"

namespace vboard {

// The Cortex-M7 system control space at 0xE000E000: SysTick, NVIC, SCB, FPU control. See scs.cpp.
class SystemControlSpace : public RegisterPeripheral {
 public:
  explicit SystemControlSpace(BoardContext& context);
  void reset(ResetKind kind) override;
  // SysTick's wrap events and state are the system control space's.
  void on_event(uint32_t kind, uint64_t argument) override;
  void save_state(StateWriter& out) const override;
  void load_state(StateReader& in) override;

 private:
  SystemControlSpace(BoardContext& context, std::unique_ptr<SysTickTimer> systick);

  std::unique_ptr<SysTickTimer> systick_;
};

}  // namespace vboard
