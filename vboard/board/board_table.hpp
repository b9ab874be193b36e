#pragma once

#include <cstdint>
#include <memory>
#include <string>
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
  FaultList faults{};  // what --fault can do to this model, as the model declares it
};

// Every fault the board's rows declare, each name once, in table order: what --fault accepts, its usage text
// and the fault campaign read this one list.
FaultList board_faults();

const std::vector<PeripheralInfo>& stm32f746_board();

// The board's own spelling of a fault or a peripheral typed in any case ("NO-HSE" is no-hse, "rcc" is RCC).
// An unknown name is BadInput beginning with `typed_as` (the option and the name as typed), with the closest
// names when one is a slip of the keyboard away, else with every name.
std::string canonical_fault_name(const std::string& name, const std::string& typed_as);
std::string canonical_peripheral_name(const std::string& name, const std::string& typed_as);

}  // namespace vboard
