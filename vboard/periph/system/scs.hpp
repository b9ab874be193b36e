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

 private:
  SystemControlSpace(BoardContext& context, std::unique_ptr<SysTickTimer> systick);

  BoardContext& context_;
  std::unique_ptr<SysTickTimer> systick_;
};

}  // namespace vboard
