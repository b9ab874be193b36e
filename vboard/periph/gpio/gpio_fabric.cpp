/*
 * Holds the state shared between the GPIO ports and EXTI, and passes level changes in both
 * directions. A drive from outside or from a peripheral is stored first, then the attached port
 * recomputes its levels. A reported change comes back through pin_level_changed and goes on to the
 * listeners and the EXTI line.
 */
#include "periph/gpio/gpio_fabric.hpp"

#include "periph/gpio/exti.hpp"
#include "periph/gpio/gpio.hpp"

namespace vboard {

GpioFabric& gpio_fabric(BoardContext& context) {
  if (!context.gpio) {
    // The clock lambda keeps a reference to the context, so the context must outlive the fabric it
    // holds.
    context.gpio = std::make_shared<GpioFabric>(context.log, [&context] { return context.now(); });
  }
  return *context.gpio;
}

void GpioFabric::drive(int port, int pin, std::optional<bool> level) {
  driven_.at(slot(port, pin)) = level;
  if (GpioPort* target = ports_.at(static_cast<size_t>(port)); target != nullptr) {
    target->refresh_levels();
  }
}

void GpioFabric::drive_alternate(int port, int pin, uint32_t function, std::optional<bool> level) {
  auto& drive = alternate_.at(slot(port, pin));
  const std::optional<AlternateDrive> next =
      level ? std::optional<AlternateDrive>(AlternateDrive{function, *level}) : std::nullopt;
  // Repeating the present state returns early, so a peripheral may call this on every update
  // without making the port recompute.
  if (!next && !drive) {
    return;
  }
  if (next && drive && drive->function == next->function && drive->level == next->level) {
    return;
  }
  drive = next;
  if (GpioPort* target = ports_.at(static_cast<size_t>(port)); target != nullptr) {
    target->refresh_levels();
  }
}

bool GpioFabric::pin_level(int port, int pin) const {
  // This test must come before the at() below, which would throw for such a port.
  if (port < 0 || port >= gpio_port_count) {
    return false;  // a line with no source (a reserved EXTICR selection) sees low
  }
  const GpioPort* source = ports_.at(static_cast<size_t>(port));
  return source != nullptr && source->pin_level(pin);
}

// Each receiver gets the level read back from the port, so the port must have stored its new level
// before it reports.
void GpioFabric::pin_level_changed(int port, int pin) {
  if (level_listener_) {
    level_listener_(port, pin, pin_level(port, pin));
  }
  if (exti_ != nullptr && exti_source(pin) == port) {
    exti_->line_input(pin, pin_level(port, pin));
  }
  for (const auto& [watched, listener] : watchers_) {
    if (watched == slot(port, pin)) {
      listener(pin_level(port, pin));
    }
  }
}

void GpioFabric::watch_pin(int port, int pin, std::function<void(bool level)> listener) {
  watchers_.emplace_back(slot(port, pin), std::move(listener));
}

std::optional<GpioFabric::AdditionalFunction> GpioFabric::additional_function(int port, int pin) const {
  // Sources are asked in the order they were added, and the first one that names the pin wins.
  for (const auto& source : additional_sources_) {
    for (auto& taken : source()) {
      if (taken.port == port && taken.pin == pin) {
        return std::move(taken);
      }
    }
  }
  return std::nullopt;
}

void GpioFabric::set_exti_source(int line, int port) {
  if (exti_source(line) == port) {
    return;
  }
  // Stored before EXTI is told, because exti_input looks the port up in this table.
  exti_source_.at(static_cast<size_t>(line)) = port;
  // A new source at another level is an edge on the line, as on the chip.
  if (exti_ != nullptr) {
    exti_->line_input(line, exti_input(line));
  }
}

void GpioFabric::save_state(StateWriter& out) const {
  for (const auto& level : driven_) {
    // Three codes per pin: 0 driven low, 1 driven high, 2 released.
    out.u8(level ? (*level ? 1 : 0) : 2);
  }
  for (const auto& drive : alternate_) {
    out.boolean(drive.has_value());
    out.u32(drive ? drive->function : 0);
    out.boolean(drive && drive->level);
  }
  out.values(exti_source_);
  ledger_.save_state(out);
}

void GpioFabric::load_state(StateReader& in) {
  for (auto& level : driven_) {
    const uint8_t code = in.u8();
    if (code > 2) {
      in.fail("a pin drive holds " + std::to_string(code));
    }
    level = code == 2 ? std::nullopt : std::optional<bool>(code == 1);
  }
  for (auto& drive : alternate_) {
    // All three fields are read even for an absent drive, since save_state writes them regardless;
    // skipping them would shift everything after. No port is refreshed here.
    const bool present = in.boolean();
    const uint32_t function = in.u32();
    const bool level = in.boolean();
    drive = present ? std::optional<AlternateDrive>(AlternateDrive{function, level}) : std::nullopt;
  }
  in.values_into(exti_source_);
  ledger_.load_state(in);
}

}  // namespace vboard
