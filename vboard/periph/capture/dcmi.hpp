#pragma once

#include <memory>

#include "periph/board_context.hpp"
#include "periph/register_block.hpp"

namespace vboard {

// The digital camera interface (RM0385 "Digital camera interface"). See dcmi.cpp for what is modelled.
class Dcmi : public RegisterPeripheral {
 public:
  explicit Dcmi(BoardContext& context);

  [[nodiscard]] std::vector<Figure> figures() const override;

 private:
  static std::vector<RegisterRow> register_table(Dcmi* self);

  BoardContext& context_;
};

std::unique_ptr<Peripheral> make_dcmi(BoardContext& context);

}  // namespace vboard
