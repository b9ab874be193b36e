#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/board_log.hpp"
#include "base/state_stream.hpp"
#include "cpu/virtual_clock.hpp"

namespace vboard {

inline constexpr int gpio_port_count = 11;  // GPIOA to GPIOK
inline constexpr int gpio_pins_per_port = 16;
// The pins a port has on this chip, one bit per pin: GPIOK has PK0-PK7 only (the STM32F746's pinout), every
// other port all sixteen.
constexpr uint16_t gpio_port_pins(int port) {
  return port == 10 ? 0x00FFU : 0xFFFFU;
}
constexpr bool gpio_pin_exists(int port, int pin) {
  return port >= 0 && port < gpio_port_count && pin >= 0 && pin < gpio_pins_per_port &&
         ((gpio_port_pins(port) >> pin) & 1U) != 0;
}

// "PD6" for port 3, pin 6.
std::string pin_name(int port, int pin);
struct PinId {
  int port = 0;
  int pin = 0;
};
// Parses "PD6" (port letters A-K, pins 0-15); nullopt for anything else. Whether the chip has the pin is
// gpio_pin_exists'.
std::optional<PinId> parse_pin_name(const std::string& text);

struct PinChange {
  Picoseconds time = 0;
  std::string what;  // "MODER 0->1", "level 1", "claimed", and the rule breaks "second owner", "transient: ..."
  std::string by;    // the firmware function that made the change
};

struct PinRecord {
  std::string owner;  // the first firmware function that configured the pin since reset; empty: none did
  bool level_written = false;
  // Set while the pin is an output that came up before any level was written for it: since when.
  std::optional<Picoseconds> unpreset_output_since;
  std::vector<PinChange> changes;
};

// The board's pin ledger: every configuration change of every pin, with the firmware function that made it, and
// two rules.
//   - A pin belongs to the first function that configures it. A configuration by another function (a second
//     owner) is a guest error. Writing an output's level claims nothing: driving a configured output is normal
//     use.
//   - An output's start level is the first level written for it. An output that came up before that write, at
//     the other level, showed that level in between (a transient): the chip does exactly what it was told, and
//     many firmwares start their outputs so (MODER, then ODR or BSRR), so it is a warning, not a guest error, with
//     its duration: the virtual time between the two writing instructions.
// Who made a change: inside the HAL's GPIO services, the firmware function that called the HAL (the HAL is only
// the means; the MSP call-back or bring-up routine is the owner); anywhere else, the function holding the
// writing instruction. The board wires that lookup in (`set_writer_lookup`); without it the writer is "?".
class PinLedger {
 public:
  PinLedger(BoardLog& log, std::function<Picoseconds()> now) : log_(log), now_(std::move(now)) {}

  void set_writer_lookup(std::function<std::string()> lookup) { writer_lookup_ = std::move(lookup); }
  [[nodiscard]] std::string writer() const { return writer_lookup_ ? writer_lookup_() : std::string("?"); }

  // `by` takes the pins of `pins` (a configuration call naming them); a pin owned by another function is a
  // second owner.
  void claim(int port, uint16_t pins, const std::string& by);
  // A configuration field of one pin changed (`field` is the register name); the writer claims the pin.
  void field_changed(int port, int pin, const std::string& field, uint32_t old_value, uint32_t new_value);
  // The output data of `pins` was written (BSRR or ODR); `before` and `after` are ODR around the write.
  void levels_written(int port, uint16_t pins, uint16_t before, uint16_t after);
  // The port went through reset: its pins are free again and keep no history.
  void port_reset(int port);

  [[nodiscard]] const PinRecord& pin(int port, int pin) const { return records_.at(index(port, pin)); }
  void save_state(StateWriter& out) const;
  void load_state(StateReader& in);

 private:
  static size_t index(int port, int pin) { return static_cast<size_t>(port * gpio_pins_per_port + pin); }
  void note(int port, int pin, std::string what, const std::string& by);

  BoardLog& log_;
  std::function<Picoseconds()> now_;
  std::function<std::string()> writer_lookup_;
  std::array<PinRecord, static_cast<size_t>(gpio_port_count* gpio_pins_per_port)> records_{};
};

}  // namespace vboard
