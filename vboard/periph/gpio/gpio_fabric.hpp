#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "periph/board_context.hpp"
#include "periph/gpio/pin_ledger.hpp"

namespace vboard {

class GpioPort;
class Exti;

// What joins the GPIO ports, SYSCFG and EXTI on the chip: the pins themselves. It holds the levels the outside
// world drives onto the pins (the board side: tests and --pin), the EXTI line sources SYSCFG selects, and the
// pin ledger; a port reports each change of a pin's level here, and the level of the selected pin reaches its
// EXTI line.
class GpioFabric {
 public:
  // `now` gives the virtual time of the accessing instruction (BoardContext::now).
  GpioFabric(BoardLog& log, std::function<Picoseconds()> now) : ledger_(log, std::move(now)) {}
  GpioFabric(const GpioFabric&) = delete;
  GpioFabric& operator=(const GpioFabric&) = delete;

  void attach_port(int index, GpioPort& port) { ports_.at(static_cast<size_t>(index)) = &port; }
  void attach_exti(Exti& exti) { exti_ = &exti; }

  // Board side: drive `level` onto a pin from outside, or release it (nullopt: its pull resistor decides).
  void drive(int port, int pin, std::optional<bool> level);
  [[nodiscard]] std::optional<bool> driven(int port, int pin) const { return driven_.at(slot(port, pin)); }

  // Chip side: a peripheral's output on alternate function `function` of a pin drives `level` (nullopt: the
  // output is off). It reaches the pin only while the pin is in alternate-function mode with that function.
  void drive_alternate(int port, int pin, uint32_t function, std::optional<bool> level);
  struct AlternateDrive {
    uint32_t function = 0;
    bool level = false;
  };
  [[nodiscard]] std::optional<AlternateDrive> alternate_drive(int port, int pin) const {
    return alternate_.at(slot(port, pin));
  }

  // The level at the pin now (what IDR shows; false for a port that is not attached).
  [[nodiscard]] bool pin_level(int port, int pin) const;
  // A port's pin changed level.
  void pin_level_changed(int port, int pin);
  // Another peripheral's input on a pin (an additional function such as the RTC time-stamp, which takes the pad
  // whatever the pin's mode): `listener` hears every change of the pin's level.
  void watch_pin(int port, int pin, std::function<void(bool level)> listener);
  // A pin an additional function takes whatever its GPIO configuration says (RM0385 "RTC and backup registers":
  // RTC_AF1 and RTC_AF2, the RTC's time-stamp, tamper and output pins), with the signal it carries there.
  struct AdditionalFunction {
    int port = 0;
    int pin = 0;
    std::string signal;    // "RTC_TS"
    std::string instance;  // "RTC"
  };
  // `source` says, when asked, which pins its peripheral takes now (from its registers, so it holds no state of
  // its own to save).
  void add_additional_functions(std::function<std::vector<AdditionalFunction>()> source) {
    additional_sources_.push_back(std::move(source));
  }
  // The additional function that takes a pin now, if any.
  [[nodiscard]] std::optional<AdditionalFunction> additional_function(int port, int pin) const;
  // Hears every change of every pin's level (the board's waveform dump); nullptr: nobody listens.
  void set_level_listener(std::function<void(int port, int pin, bool level)> listener) {
    level_listener_ = std::move(listener);
  }

  // SYSCFG EXTICRx: line `line` (0-15) takes pin `line` of `port`.
  void set_exti_source(int line, int port);
  [[nodiscard]] int exti_source(int line) const { return exti_source_.at(static_cast<size_t>(line)); }
  // The level EXTI line `line` (0-15) sees.
  [[nodiscard]] bool exti_input(int line) const { return pin_level(exti_source(line), line); }

  [[nodiscard]] GpioPort* port(int index) const { return ports_.at(static_cast<size_t>(index)); }
  [[nodiscard]] Exti* exti() const { return exti_; }
  PinLedger& ledger() { return ledger_; }
  // The board side's drives, the alternate functions' outputs, the EXTI sources and the ledger. The ports,
  // EXTI and the watchers hold their own state.
  void save_state(StateWriter& out) const;
  void load_state(StateReader& in);
  [[nodiscard]] const PinLedger& ledger() const { return ledger_; }

 private:
  static size_t slot(int port, int pin) { return static_cast<size_t>(port * gpio_pins_per_port + pin); }

  PinLedger ledger_;
  std::array<GpioPort*, gpio_port_count> ports_{};
  Exti* exti_ = nullptr;
  std::array<std::optional<bool>, static_cast<size_t>(gpio_port_count* gpio_pins_per_port)> driven_{};
  std::array<std::optional<AlternateDrive>, static_cast<size_t>(gpio_port_count* gpio_pins_per_port)> alternate_{};
  std::array<int, 16> exti_source_{};  // port index per line; 0 (port A) at reset, as EXTICR reads
  std::vector<std::pair<size_t, std::function<void(bool)>>> watchers_;
  std::function<void(int, int, bool)> level_listener_;
  std::vector<std::function<std::vector<AdditionalFunction>()>> additional_sources_;
};

// The board's one fabric, made by the first model that asks for it.
GpioFabric& gpio_fabric(BoardContext& context);

}  // namespace vboard
