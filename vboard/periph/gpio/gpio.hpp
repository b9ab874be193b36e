#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "periph/board_context.hpp"
#include "periph/gpio/gpio_fabric.hpp"
#include "periph/register_block.hpp"

namespace vboard {

// One GPIO port (RM0385 "General-purpose I/Os"). See gpio.cpp for what is modelled.
class GpioPort : public RegisterPeripheral {
 public:
  GpioPort(int index, BoardContext& context, GpioFabric& fabric);

  void reset(ResetKind kind) override;
  void save_state(StateWriter& out) const override;
  void load_state(StateReader& in) override;

  // The level at pin `pin` now, as IDR shows it.
  [[nodiscard]] bool pin_level(int pin) const;
  // Recomputes every pin's level and reports the changes to the fabric (after a register or drive change).
  void refresh_levels();

  [[nodiscard]] int index() const { return index_; }
  // The pin's field of a per-pin register ("MODER", "OTYPER", ...).
  [[nodiscard]] uint32_t pin_field(const std::string& register_name, int pin) const;

 private:
  // The register table; its call-backs reach the port through `self`, which they use only after construction.
  static std::vector<RegisterRow> register_table(int index, GpioPort* self);
  [[nodiscard]] uint16_t compute_levels() const;
  // What the selected alternate function drives onto `pin` (in mode `mode`), if anything.
  [[nodiscard]] std::optional<bool> alternate_output(int pin, uint32_t mode, uint32_t otyper) const;

  int index_;
  GpioFabric& fabric_;
  uint16_t levels_ = 0;
  int lock_step_ = 0;  // progress through the LCKR key sequence
};

// Board-table makers: port `Index` (0 = A ... 10 = K) on the board's GPIO fabric.
std::unique_ptr<Peripheral> make_gpio_port(int index, BoardContext& context);
template <int Index>
std::unique_ptr<Peripheral> make_gpio(BoardContext& context) {
  return make_gpio_port(Index, context);
}

}  // namespace vboard
