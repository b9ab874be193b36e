#pragma once

#include "periph/board_context.hpp"
#include "periph/register_block.hpp"

namespace vboard {

// The embedded flash interface registers (RM0385 "Embedded Flash memory"). See flash_interface.cpp.
class FlashInterface : public RegisterPeripheral {
 public:
  explicit FlashInterface(BoardContext& context);
  void reset(ResetKind kind) override;
  void save_state(StateWriter& out) const override;
  void load_state(StateReader& in) override;

 private:
  void publish();
  void option_key(uint32_t value);
  uint32_t guard_optcr(RegisterBlock& block, uint32_t value, uint32_t lanes);
  uint32_t guard_optcr1(RegisterBlock& block, uint32_t value, uint32_t lanes);

  BoardContext& context_;
  int key_step_ = 0;  // OPTKEYR sequence: 1 after OPTKEY1, -1 after a wrong key (locked until reset)
};

}  // namespace vboard
