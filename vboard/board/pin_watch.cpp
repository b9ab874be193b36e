/*
 * Attributes pin changes to firmware functions and turns typed pin drives into board events. The
 * constructor hooks the entry of the HAL's GPIO functions and gives the pin ledger a callback. At
 * each hooked entry the caller's name is stored, and the callback later returns that name while
 * the PC is inside such a function, or the function at the PC otherwise. Separately,
 * parse_pin_drive checks a typed drive and schedule_pin_drives hands the results to the machine's
 * event queue.
 */
#include "board/pin_watch.hpp"

#include "base/error.hpp"
#include "base/names.hpp"
#include "periph/gpio/gpio_fabric.hpp"

namespace vboard {
namespace {

// Port registers sit at a fixed spacing from this base, so entered gets a port index by division:
// 0x40020C00 is 0xC00 past the base, and 0xC00 / 0x400 = 3.
constexpr uint32_t gpio_first_base = 0x40020000;
constexpr uint32_t gpio_stride = 0x400;

// "; did you mean PA0?" for a pin name that is a slip away from the chip's own.
std::string closest_pins(const std::string& typed) {
  // Only pins the chip really has are candidates, so a suggestion never leads to the next error.
  std::vector<std::string> names;
  for (int port = 0; port < gpio_port_count; ++port) {
    for (int pin = 0; pin < gpio_pins_per_port; ++pin) {
      if (gpio_pin_exists(port, pin)) {
        names.push_back(pin_name(port, pin));
      }
    }
  }
  return did_you_mean(closest_names(typed, names));
}

}  // namespace

// Does nothing on a board without a GPIO fabric. Otherwise both the engine hooks and the ledger
// callback keep a pointer to this object, so it must stay at its address and outlive their use.
PinWatch::PinWatch(Machine& machine, const SymbolTable& symbols) : machine_(machine), symbols_(symbols) {
  GpioFabric* fabric = machine_.context().gpio.get();
  if (fabric == nullptr) {
    return;
  }
  for (const auto& [name, claims] : {std::pair{"HAL_GPIO_Init", true}, std::pair{"HAL_GPIO_WritePin", false}}) {
    const auto service = symbols_.find(name);
    // An image without the function simply gets no hook. Its pin writes are then credited to
    // whichever function holds the PC.
    if (!service || service->kind != SymbolKind::function) {
      continue;
    }
    // The end is exclusive, and writer tests against it that way.
    services_.push_back(Service{service->address, service->address + service->size, claims});
    uc_hook hook = 0;
    // Begin and end are the same address, which limits the callback to the function's first
    // instruction, where LR and the argument registers still hold what the caller set.
    const uc_err error =
        uc_hook_add(machine_.engine().handle(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&PinWatch::on_entry), this,
                    service->address, service->address);
    if (error != UC_ERR_OK) {
      throw BoardError(std::string("pin watch: hook on ") + name + ": " + uc_strerror(error));
    }
  }
  fabric->ledger().set_writer_lookup([this] { return writer(); });
}

void PinWatch::on_entry(uc_engine* /*uc*/, uint64_t address, uint32_t /*size*/, void* context) {
  static_cast<PinWatch*>(context)->entered(static_cast<uint32_t>(address));
}

std::string PinWatch::function_name(uint32_t address) const {
  // Bit 0 is cleared because Thumb code addresses carry it as a mode flag, not as part of the
  // location.
  const auto function = symbols_.function_at(address & ~1U);
  return function ? function->demangled : std::string("?");
}

void PinWatch::entered(uint32_t address) {
  Engine& engine = machine_.engine();
  // LR holds the return address: the instruction after the call, inside the caller.
  hal_caller_ = function_name(engine.reg(UC_ARM_REG_LR) - 2);
  for (const auto& service : services_) {
    if (service.begin != address || !service.claims) {
      continue;
    }
    const uint32_t port_address = engine.reg(UC_ARM_REG_R0);
    const uint32_t port = (port_address - gpio_first_base) / gpio_stride;
    // R0 and R1 come from the firmware and may hold anything. A port outside the range or an
    // unreadable record claims nothing, but the caller noted above is kept.
    if (port_address < gpio_first_base || port >= static_cast<uint32_t>(gpio_port_count) ||
        !machine_.debug_address_valid(engine.reg(UC_ARM_REG_R1), 4)) {
      return;
    }
    // The record's first word is a bit mask with one bit per pin, 16 in all: 0x60 names pins 5 and
    // 6.
    const uint32_t pins = machine_.debug_read(engine.reg(UC_ARM_REG_R1), 4) & 0xFFFFU;
    machine_.context().gpio->ledger().claim(static_cast<int>(port), static_cast<uint16_t>(pins), hal_caller_);
  }
}

// Called back by the ledger. Inside a hooked function the name comes from its latest entry,
// otherwise from the PC.
std::string PinWatch::writer() const {
  const uint32_t pc = machine_.engine().reg(UC_ARM_REG_PC);
  for (const auto& service : services_) {
    if (pc >= service.begin && pc < service.end) {
      return hal_caller_;
    }
  }
  return function_name(pc);
}

PinDrive parse_pin_drive(const std::string& text) {
  const std::string fix = "; write PIN=LEVEL[@TIME] such as PD6=1@2ms (level 0, 1 or z; time in ns, us, ms or s)";
  const auto equals = text.find('=');
  if (equals == std::string::npos) {
    throw BadInput("--pin " + text + ": no level" + fix);
  }
  const auto pin = parse_pin_name(text.substr(0, equals));
  if (!pin) {
    throw BadInput("--pin " + text + ": unknown pin; the board has PA0 to PJ15 and PK0 to PK7" +
                   closest_pins(text.substr(0, equals)) + fix);
  }
  if (!gpio_pin_exists(pin->port, pin->pin)) {
    throw BadInput("--pin " + text + ": the STM32F746 has no " + pin_name(pin->port, pin->pin) +
                   " (GPIOK has PK0 to PK7 only)" + fix);
  }
  const auto at = text.find('@', equals);
  // For "PD6=1@2ms" the equals sign is at 3 and the @ at 5, so one character from position 4 is
  // the level. Without an @ the level runs to the end of the text.
  const std::string level = text.substr(equals + 1, at == std::string::npos ? std::string::npos : at - equals - 1);
  // Starts out as released at time 0, so "z" and a missing time need no assignment below.
  PinDrive drive{pin->port, pin->pin, std::nullopt, 0, text};
  if (level == "0" || level == "1") {
    drive.level = level == "1";
  } else if (level != "z" && level != "Z") {
    throw BadInput("--pin " + text + ": bad level '" + level + "'" + fix);
  }
  if (at == std::string::npos) {
    return drive;
  }
  const std::string time = text.substr(at + 1);
  // Zero is zero in any unit: @0 drives the pin as the run starts.
  if (time.find_first_not_of('0') == std::string::npos && !time.empty()) {
    return drive;
  }
  const auto unit_at = time.find_first_not_of("0123456789");
  if (unit_at == std::string::npos && !time.empty()) {
    throw BadInput("--pin " + text + ": the time " + time + " needs its unit, e.g. " + time + "us or " + time + "ms" +
                   fix);
  }
  // Catches an empty time, one that starts with a non-digit such as "-1s", and a tail longer than
  // two characters such as the ".5ms" of "2.5ms".
  if (unit_at == 0 || unit_at == std::string::npos || time.size() - unit_at > 2) {
    throw BadInput("--pin " + text + ": bad time '" + time + "'" + fix);
  }
  const std::string unit = time.substr(unit_at);
  // Picoseconds per unit: "2ms" becomes 2 * 1'000'000'000 ps.
  uint64_t scale = 0;
  if (unit == "ns") {
    scale = 1'000;
  } else if (unit == "us") {
    scale = 1'000'000;
  } else if (unit == "ms") {
    scale = 1'000'000'000;
  } else if (unit == "s") {
    scale = picoseconds_per_second;
  } else {
    throw BadInput("--pin " + text + ": bad time unit '" + unit + "'" + fix);
  }
  const std::string digits = time.substr(0, unit_at);
  if (digits.size() > 9) {
    throw BadInput("--pin " + text + ": time too large" + fix);
  }
  drive.at = std::stoull(digits) * scale;
  return drive;
}

void schedule_pin_drives(Machine& machine, const std::vector<PinDrive>& drives) {
  // Without a fabric the events must not be queued, as Machine::on_event would throw on them.
  if (machine.context().gpio == nullptr) {
    return;
  }
  for (const auto& drive : drives) {
    machine.drive_pin_at(drive.at, drive.port, drive.pin, drive.level);
  }
}

}  // namespace vboard
