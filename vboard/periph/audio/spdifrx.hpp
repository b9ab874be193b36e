#pragma once

#include <memory>

#include "periph/board_context.hpp"
#include "periph/register_block.hpp"

namespace vboard {

// The SPDIF receiver (RM0385 "SPDIF receiver interface"). See spdifrx.cpp for what is modelled.
class Spdifrx : public RegisterPeripheral {
 public:
  explicit Spdifrx(BoardContext& context);

  [[nodiscard]] std::vector<Figure> figures() const override;

 private:
  static std::vector<RegisterRow> register_table(Spdifrx* self);

  BoardContext& context_;
};

std::unique_ptr<Peripheral> make_spdifrx(BoardContext& context);

}  // namespace vboard
