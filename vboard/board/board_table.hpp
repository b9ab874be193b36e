#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "periph/board_context.hpp"
#include "periph/clock_gate.hpp"
#include "periph/peripheral.hpp"

namespace vboard {

// One row of the board: where a peripheral sits, its interrupt lines, the RCC bit that gates its clock and how
// its model is made. Adding a model is adding a row.
struct PeripheralInfo {
  std::string_view name;
  uint32_t base;
  uint32_t size;
  std::vector<int> irqs;
  ClockGate gate;
  std::unique_ptr<Peripheral> (*make)(BoardContext& context);
};

const std::vector<PeripheralInfo>& stm32f746_board();

}  // namespace vboard
