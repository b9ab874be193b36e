#pragma once

#include "periph/board_context.hpp"
#include "periph/register_block.hpp"

namespace vboard {

// The embedded flash interface registers (RM0385 "Embedded Flash memory"). See flash_interface.cpp.
class FlashInterface : public RegisterPeripheral {
 public:
  explicit FlashInterface(BoardContext& context);
  void reset(ResetKind kind) override;

 private:
  void publish();

  BoardContext& context_;
};

}  // namespace vboard
