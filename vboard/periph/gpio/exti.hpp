#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "periph/board_context.hpp"
#include "periph/gpio/gpio_fabric.hpp"
#include "periph/register_block.hpp"

namespace vboard {

inline constexpr int exti_line_count = 24;

// EXTI: the external interrupt/event controller (RM0385 "EXTI registers"). See exti.cpp for what is modelled.
class Exti : public RegisterPeripheral {
 public:
  Exti(BoardContext& context, GpioFabric& fabric);

  void reset(ResetKind kind) override;
  void update_irq() override;
  void save_state(StateWriter& out) const override;
  void load_state(StateReader& in) override;

  // The level on line `line` now; an edge the line's triggers select raises its request.
  void line_input(int line, bool level);
  // Event requests line `line` sent to the core since reset (the chip keeps no trace of them in a register).
  [[nodiscard]] uint64_t events(int line) const { return events_.at(static_cast<size_t>(line)); }

  // The NVIC interrupt that line `line` raises.
  [[nodiscard]] static int irq_of_line(int line);

 private:
  static std::vector<RegisterRow> register_table(Exti* self);
  void request(int line);

  BoardContext& context_;
  GpioFabric& fabric_;
  std::array<bool, exti_line_count> levels_{};
  std::array<uint64_t, exti_line_count> events_{};
};

std::unique_ptr<Peripheral> make_exti(BoardContext& context);

}  // namespace vboard
