#pragma once

#include <cstdint>

#include "periph/board_context.hpp"
#include "periph/board_table.hpp"
#include "periph/register_block.hpp"

namespace vboard {

// RCC: reset and clock control (RM0385 section "Reset and clock control"). See rcc.cpp for what is modelled.
class Rcc : public RegisterPeripheral {
 public:
  explicit Rcc(BoardContext& context);

  // The core clock the run loop turns instructions into time with.
  [[nodiscard]] uint64_t hclk_hz() const;
  // Whether the enable bit that gates a peripheral's clock is set.
  [[nodiscard]] bool clock_enabled(const ClockGate& gate) const;

  static constexpr uint64_t hsi_hz = 16'000'000;

 private:
  BoardContext& context_;
};

}  // namespace vboard
