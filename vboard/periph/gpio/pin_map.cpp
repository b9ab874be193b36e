/*
 * Turns the live GPIO register state and the fabric's ledger of pin changes into one row per pin
 * worth showing, then renders those rows as a text table or as JSON. pin_map does all the reading
 * and deciding, walking ports and then pins in ascending order, so rows come out sorted. Both
 * renderers take only the finished rows and never touch the fabric, so a new column must be filled
 * in pin_map first.
 */
#include "periph/gpio/pin_map.hpp"

#include <cstdio>
#include <sstream>

#include "periph/gpio/exti.hpp"
#include "periph/gpio/gpio.hpp"
#include "periph/gpio/pin_signals.hpp"

namespace vboard {
namespace {

// EXTI line n is shared by pin n of the ports, so the text is empty unless this port is the line's
// selected source. With bit 6 set in EMR and RTSR, the selected pin 6 gives "EXTI6 event rising".
std::string exti_text(const GpioFabric& fabric, int port, int pin) {
  const Exti* exti = fabric.exti();
  if (exti == nullptr || fabric.exti_source(pin) != port) {
    return "";
  }
  const uint32_t bit = 1U << pin;
  const auto& regs = exti->registers();
  std::string text;
  auto add = [&](const char* reg, const char* word) {
    if ((regs.value(reg) & bit) != 0) {
      text += std::string(" ") + word;
    }
  };
  add("IMR", "interrupt");
  add("EMR", "event");
  add("RTSR", "rising");
  add("FTSR", "falling");
  return text.empty() ? "" : "EXTI" + std::to_string(pin) + text;
}

}  // namespace

std::vector<PinMapRow> pin_map(const GpioFabric& fabric) {
  // These three tables are indexed by the raw two-bit register fields, so their order is the
  // hardware encoding and must not change.
  static const char* const modes[] = {"input", "output", "alternate", "analog"};
  static const char* const pulls[] = {"none", "up", "down", "reserved"};
  static const char* const speeds[] = {"low", "medium", "high", "very-high"};
  std::vector<PinMapRow> rows;
  for (int port = 0; port < gpio_port_count; ++port) {
    const GpioPort* model = fabric.port(port);
    if (model == nullptr) {
      continue;
    }
    const uint32_t odr = model->registers().value("ODR");
    for (int pin = 0; pin < gpio_pins_per_port; ++pin) {
      if (!gpio_pin_exists(port, pin)) {
        continue;
      }
      const uint32_t mode = model->pin_field("MODER", pin);
      const uint32_t type = model->pin_field("OTYPER", pin);
      const uint32_t pull = model->pin_field("PUPDR", pin);
      const uint32_t speed = model->pin_field("OSPEEDR", pin);
      // AFRL covers pins 0-7 and AFRH pins 8-15; the port-wide pin number is passed either way.
      const uint32_t alternate = model->pin_field(pin < 8 ? "AFRL" : "AFRH", pin);
      const PinRecord& record = fabric.ledger().pin(port, pin);
      const std::string& owner = record.owner;
      std::vector<std::string> errors;
      std::vector<std::string> warnings;
      // Only these two kinds of ledger entry reach the row; other changes are passed over. The
      // transient test matches a prefix, which stays in the warning text.
      for (const auto& change : record.changes) {
        if (change.what == "second owner") {
          errors.push_back("second owner: configured by " + change.by + ", but it belongs to " + owner);
        } else if (change.what.rfind("transient: ", 0) == 0) {
          warnings.push_back(change.what + " (written by " + change.by + ")");
        }
      }
      const auto additional = fabric.additional_function(port, pin);
      // The OR is zero only when every field is zero. The ODR bit counts too, so an otherwise
      // untouched pin 5 with ODR 0x20 is still listed.
      const bool plain = (mode | type | pull | speed | alternate | ((odr >> pin) & 1U)) == 0;
      if (owner.empty() && plain && errors.empty() && warnings.empty() && !additional) {
        continue;
      }
      // Positional initialisation: the values must follow the declaration order of PinMapRow. The
      // last three strings are filled in below, and errors and warnings are moved from here, so
      // they must not be read afterwards.
      PinMapRow row{pin_name(port, pin), modes[mode], type != 0 ? "open-drain" : "push-pull", pulls[pull],
                    speeds[speed], model->pin_level(pin) ? 1 : 0, alternate, exti_text(fabric, port, pin),
                    owner.empty() ? "(reset)" : owner, std::move(errors), std::move(warnings), "", "", ""};
      // An additional function wins over MODER, so the mode is consulted only without one.
      if (additional) {
        row.signal = additional->signal;
        row.instance = additional->instance;
        row.additional = additional->signal;
      } else {
        switch (mode) {
          case 0:
          case 1:
            row.signal = mode == 0 ? "GPIO_IN" : "GPIO_OUT";
            row.instance = "GPIO";
            break;
          // PA9 with AF7 gives USART1_TX and instance USART1; a pair missing from the table gives
          // a name such as "AF5" and an empty instance.
          case 2:
            row.signal = alternate_signal(port, pin, alternate);
            row.instance = signal_instance(row.signal);
            break;
          default:
            row.signal = analog_signal(port, pin);
            row.instance = signal_instance(row.signal);
            break;
        }
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

std::string format_pin_map(const std::vector<PinMapRow>& rows) {
  std::ostringstream out;
  out << "pins: " << rows.size() << "\n";
  char line[256];
  // The column widths here must match those of the row format below, or the headings drift from
  // their values.
  std::snprintf(line, sizeof line, "  %-5s %-9s %-10s %-5s %-9s %-5s %-3s %-16s %-28s %s\n", "pin", "mode", "type",
                "pull", "speed", "level", "af", "signal", "exti", "owner");
  out << line;
  for (const auto& row : rows) {
    std::snprintf(line, sizeof line, "  %-5s %-9s %-10s %-5s %-9s %-5d %-3u %-16s %-28s %s\n", row.pin.c_str(),
                  row.mode.c_str(), row.type.c_str(), row.pull.c_str(), row.speed.c_str(), row.level, row.alternate,
                  row.signal.c_str(), row.exti.empty() ? "-" : row.exti.c_str(), row.owner.c_str());
    out << line;
    if (!row.additional.empty()) {
      out << "        taken by " << row.instance << " as " << row.additional
          << " whatever its GPIO configuration\n";
    }
    for (const auto& error : row.guest_errors) {
      out << "        guest error: " << error << "\n";
    }
    for (const auto& warning : row.warnings) {
      out << "        warning: " << warning << "\n";
    }
  }
  return out.str();
}

nlohmann::json pin_map_json(const std::vector<PinMapRow>& rows) {
  // Starting from an explicit array makes an empty pin map serialise as [] rather than null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : rows) {
    out.push_back({{"pin", row.pin},
                   {"mode", row.mode},
                   {"type", row.type},
                   {"pull", row.pull},
                   {"speed", row.speed},
                   {"level", row.level},
                   {"alternate", row.alternate},
                   {"exti", row.exti},
                   {"owner", row.owner},
                   {"signal", row.signal},
                   {"instance", row.instance},
                   {"additional", row.additional},
                   {"guest_errors", row.guest_errors},
                   {"warnings", row.warnings}});
  }
  return out;
}

}  // namespace vboard
