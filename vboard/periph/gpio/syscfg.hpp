#pragma once

#include <memory>

#include "periph/board_context.hpp"
#include "periph/gpio/gpio_fabric.hpp"
#include "periph/register_block.hpp"

namespace vboard {

// SYSCFG: system configuration controller (RM0385 "SYSCFG registers"). See syscfg.cpp for what is modelled.
class Syscfg : public RegisterPeripheral {
 public:
  Syscfg(BoardContext& context, GpioFabric& fabric);

  void reset(ResetKind kind) override;

 private:
  static std::vector<RegisterRow> register_table(Syscfg* self);
  void route_lines(int first_line, uint32_t exticr);

  GpioFabric& fabric_;
};

std::unique_ptr<Peripheral> make_syscfg(BoardContext& context);

}  // namespace vboard
