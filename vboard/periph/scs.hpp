#pragma once

#include "periph/board_context.hpp"
#include "periph/register_block.hpp"

namespace vboard {

// The Cortex-M7 system control space at 0xE000E000: SysTick, NVIC, SCB, FPU control. See scs.cpp.
class SystemControlSpace : public RegisterPeripheral {
 public:
  explicit SystemControlSpace(BoardContext& context);
  void reset(ResetKind kind) override;

 private:
  BoardContext& context_;
};

}  // namespace vboard
