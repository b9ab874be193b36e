// GPIO port model (RM0385 "GPIO registers"), one instance per port A to K.
//
// Modelled: MODER, OTYPER, OSPEEDR, PUPDR, IDR, ODR, BSRR, LCKR, AFRL, AFRH with the chip's reset values (ports A
// and B come out of reset with their debug pins PA13-15, PB3-4 in alternate-function mode, with their pulls
// and speeds); BSRR is write-only (reads 0), sets before it resets (a bit in both halves ends set) and never
// reads ODR; IDR follows each pin: an output shows its ODR bit (an open-drain output released at 1 reads what
// drives it), an input or alternate-function pin the level the board side drives onto it, else its pull
// (pull-up 1, none or pull-down 0), an analog pin 0. The LCKR key sequence locks the configuration of the pins
// it names until the next reset; a later write to a locked field keeps the field and is a guest error. Every
// change of a pin's configuration and every level write goes to the pin ledger; every change of a pin's level
// goes to the fabric (and from there to EXTI). The clock gate is the bus's: an unclocked port ignores writes.
// A pin in alternate-function mode shows what the selected function's output drives (a timer's PWM channel, as
// the fabric hears it), open-drain driving only low; with no such output it reads like an input.
// GPIOK has PK0-PK7 only on this chip: the fields and bits of PK8-PK15 are reserved, keep their reset value
// (0) and read it; a write that would change them, or a BSRR write naming them, is a guest error (ignored).
// Not modelled: slew rates, analog switches.

#include "periph/gpio/gpio.hpp"

#include <array>

#include "base/hex.hpp"

namespace vboard {
namespace {

struct PortReset {
  uint32_t moder;
  uint32_t ospeedr;
  uint32_t pupdr;
};

// RM0385 GPIOx_MODER, GPIOx_OSPEEDR, GPIOx_PUPDR reset values: the debug pins of ports A and B.
PortReset reset_values(int port) {
  if (port == 0) {
    return {0xA8000000U, 0x0C000000U, 0x64000000U};
  }
  if (port == 1) {
    return {0x00000280U, 0x000000C0U, 0x00000100U};
  }
  return {0, 0, 0};
}

constexpr uint32_t lckk = 1U << 16;

struct FieldLayout {
  const char* name;
  uint32_t offset;
  unsigned width;
  int first_pin;  // AFRH holds pins 8-15
};

constexpr std::array<FieldLayout, 6> config_fields{{
    {"MODER", 0x00, 2, 0},
    {"OTYPER", 0x04, 1, 0},
    {"OSPEEDR", 0x08, 2, 0},
    {"PUPDR", 0x0C, 2, 0},
    {"AFRL", 0x20, 4, 0},
    {"AFRH", 0x24, 4, 8},
}};

uint32_t field_of(uint32_t value, const FieldLayout& layout, int pin) {
  const unsigned shift = static_cast<unsigned>(pin - layout.first_pin) * layout.width;
  return (value >> shift) & ((1U << layout.width) - 1U);
}

int pins_in(const FieldLayout& layout) {
  return layout.width == 4 ? 8 : 16;
}

// Field names as RM0385 gives them: MODER3, OT3, OSPEEDR3, PUPDR3, AFRL3, AFRH11.
const char* field_prefix(const FieldLayout& layout) {
  return layout.width == 1 ? "OT" : layout.name;
}

// The bits of a register that belong to the pins in `pins`.
uint32_t field_mask(const FieldLayout& layout, uint16_t pins) {
  uint32_t mask = 0;
  for (int at = 0; at < pins_in(layout); ++at) {
    if ((pins & (1U << (at + layout.first_pin))) != 0) {
      mask |= ((1U << layout.width) - 1U) << (static_cast<unsigned>(at) * layout.width);
    }
  }
  return mask;
}

}  // namespace

std::vector<RegisterRow> GpioPort::register_table(int index, GpioPort* self) {
  const PortReset resets = reset_values(index);
  const uint16_t pins = gpio_port_pins(index);
  std::vector<RegisterRow> table;
  for (const auto& layout : config_fields) {
    // The fields of pins the port does not have are reserved: they keep their reset value.
    const uint32_t present = field_mask(layout, pins);
    RegisterRow row{.name = layout.name, .offset = layout.offset, .writable = present};
    for (int pin = layout.first_pin; pin < layout.first_pin + pins_in(layout); ++pin) {
      if (((pins >> pin) & 1U) != 0) {
        row.fields.push_back({field_prefix(layout) + std::to_string(pin),
                              static_cast<unsigned>(pin - layout.first_pin) * layout.width, layout.width});
      }
    }
    if (layout.offset == 0x00) {
      row.reset = resets.moder;
    } else if (layout.offset == 0x08) {
      row.reset = resets.ospeedr;
    } else if (layout.offset == 0x0C) {
      row.reset = resets.pupdr;
    }
    // Locked fields keep their value whatever is written.
    const uint32_t absent = field_mask(layout, 0xFFFFU) & ~present;
    row.pre_write = [self, layout, absent](RegisterBlock& block, uint32_t value, uint32_t lanes) {
      if (((value ^ block.value(layout.name)) & absent & lanes) != 0) {
        block.log().guest_error(self->name() + "." + layout.name + ": write of " + hex32(value) +
                                " configures pins this chip's port does not have (ignored)");
      }
      const uint32_t lcky = block.value("LCKR");
      if ((lcky & lckk) == 0) {
        return value;
      }
      const uint32_t locked = field_mask(layout, static_cast<uint16_t>(lcky)) & lanes;
      const uint32_t current = block.value(layout.name);
      if (((value ^ current) & locked) != 0) {
        block.log().guest_error(self->name() + "." + layout.name + ": write of " + hex32(value) +
                                " changes fields of locked pins (kept)");
      }
      return (value & ~locked) | (current & locked);
    };
    row.post_write = [self, layout](RegisterBlock&, uint32_t old_value, uint32_t new_value) {
      for (int at = 0; at < pins_in(layout); ++at) {
        const int pin = at + layout.first_pin;
        const uint32_t before = field_of(old_value, layout, pin);
        const uint32_t after = field_of(new_value, layout, pin);
        if (before != after) {
          self->fabric_.ledger().field_changed(self->index_, pin, layout.name, before, after);
        }
      }
      self->refresh_levels();
    };
    table.push_back(std::move(row));
  }

  table.push_back(
      RegisterRow{.name = "IDR",
                  .offset = 0x10,
                  .writable = 0,
                  .read_value = [self](const RegisterBlock&, uint32_t) { return static_cast<uint32_t>(self->levels_); },
                  .fields = field_array("IDR", 0, index == 10 ? 8 : 16, 1)});

  table.push_back(RegisterRow{.name = "ODR",
                              .offset = 0x14,
                              .writable = pins,
                              .post_write =
                                  [self](RegisterBlock&, uint32_t old_value, uint32_t new_value) {
                                    self->fabric_.ledger().levels_written(self->index_, 0xFFFFU,
                                                                          static_cast<uint16_t>(old_value),
                                                                          static_cast<uint16_t>(new_value));
                                    self->refresh_levels();
                                  },
                              .fields = field_array("ODR", 0, index == 10 ? 8 : 16, 1)});

  table.push_back(RegisterRow{.name = "BSRR",
                              .offset = 0x18,
                              .writable = 0,
                              .pre_write =
                                  [self, pins](RegisterBlock& block, uint32_t value, uint32_t /*lanes*/) {
                                    if ((value & ~(pins * 0x10001U)) != 0) {
                                      block.log().guest_error(self->name() + ".BSRR: write of " + hex32(value) +
                                                              " drives pins this chip's port does not have (ignored)");
                                    }
                                    const uint32_t before = block.value("ODR");
                                    const uint32_t set = value & pins;
                                    const uint32_t clear = (value >> 16) & pins;
                                    const uint32_t after = (before & ~clear) | set;
                                    block.set_value("ODR", after);
                                    self->fabric_.ledger().levels_written(
                                        self->index_, static_cast<uint16_t>(set | clear), static_cast<uint16_t>(before),
                                        static_cast<uint16_t>(after));
                                    self->refresh_levels();
                                    return 0U;
                                  },
                              .read_value = [](const RegisterBlock&, uint32_t) { return 0U; },
                              .fields =
                                  [index] {
                                    const unsigned count = index == 10 ? 8 : 16;
                                    auto fields = field_array("BS", 0, count, 1);
                                    const auto resets = field_array("BR", 0, count, 1, 16);
                                    fields.insert(fields.end(), resets.begin(), resets.end());
                                    return fields;
                                  }()});

  // LCKR: write LCKK=1, LCKK=0, LCKK=1 with the same pin bits, word-wide; then the lock holds until reset.
  table.push_back(RegisterRow{.name = "LCKR",
                              .offset = 0x1C,
                              .writable = lckk | pins,
                              .pre_write =
                                  [self](RegisterBlock& block, uint32_t value, uint32_t lanes) {
                                    const uint32_t current = block.value("LCKR");
                                    if ((current & lckk) != 0) {
                                      block.log().guest_error(self->name() + ".LCKR: write of " + hex32(value) +
                                                              " while locked (ignored)");
                                      return current;
                                    }
                                    const bool key = (value & lckk) != 0;
                                    const bool same_pins = (value & 0xFFFFU) == (current & 0xFFFFU);
                                    int& step = self->lock_step_;
                                    if (lanes != 0xFFFFFFFFU) {
                                      step = 0;
                                    } else if (step == 0 && key) {
                                      step = 1;
                                    } else if (step == 1 && !key && same_pins) {
                                      step = 2;
                                    } else if (step == 2 && key && same_pins) {
                                      step = 0;
                                      return value;  // locked
                                    } else {
                                      step = key ? 1 : 0;
                                    }
                                    return value & 0xFFFFU;
                                  },
                              .fields =
                                  [index] {
                                    auto fields = field_array("LCK", 0, index == 10 ? 8 : 16, 1);
                                    fields.push_back({"LCKK", 16, 1});
                                    return fields;
                                  }()});

  return table;
}

GpioPort::GpioPort(int index, BoardContext& context, GpioFabric& fabric)
    : RegisterPeripheral(std::string("GPIO") + static_cast<char>('A' + index), register_table(index, this),
                         context.log),
      index_(index),
      fabric_(fabric) {
  levels_ = compute_levels();
  fabric_.attach_port(index_, *this);
}

std::unique_ptr<Peripheral> make_gpio_port(int index, BoardContext& context) {
  return std::make_unique<GpioPort>(index, context, gpio_fabric(context));
}

void GpioPort::reset(ResetKind kind) {
  RegisterPeripheral::reset(kind);
  lock_step_ = 0;
  fabric_.ledger().port_reset(index_);
  refresh_levels();
}

uint32_t GpioPort::pin_field(const std::string& register_name, int pin) const {
  for (const auto& layout : config_fields) {
    if (register_name == layout.name) {
      return field_of(regs_.value(layout.name), layout, pin);
    }
  }
  return 0;
}

std::optional<bool> GpioPort::alternate_output(int pin, uint32_t mode, uint32_t otyper) const {
  const auto drive = fabric_.alternate_drive(index_, pin);
  if (mode != 2 || !drive || drive->function != pin_field(pin < 8 ? "AFRL" : "AFRH", pin)) {
    return std::nullopt;
  }
  const bool open_drain = ((otyper >> pin) & 1U) != 0;
  if (open_drain && drive->level) {
    return std::nullopt;  // released: what drives the line from outside, or the pull
  }
  return drive->level;
}

uint16_t GpioPort::compute_levels() const {
  const uint32_t moder = regs_.value("MODER");
  const uint32_t otyper = regs_.value("OTYPER");
  const uint32_t pupdr = regs_.value("PUPDR");
  const uint32_t odr = regs_.value("ODR");
  uint16_t levels = 0;
  for (int pin = 0; pin < gpio_pins_per_port; ++pin) {
    if (!gpio_pin_exists(index_, pin)) {
      continue;  // no pin: its IDR bit is reserved and reads 0
    }
    const uint32_t mode = (moder >> (pin * 2)) & 3U;
    const bool driven_low = ((odr >> pin) & 1U) == 0;
    bool level = false;
    if (mode == 3) {
      level = false;  // analog: the input trigger is off, IDR reads 0
    } else if (mode == 1 && (((otyper >> pin) & 1U) == 0 || driven_low)) {
      level = !driven_low;
    } else if (const auto alternate = alternate_output(pin, mode, otyper); alternate.has_value()) {
      level = *alternate;
    } else if (const auto outside = fabric_.driven(index_, pin); outside.has_value()) {
      level = *outside;
    } else {
      level = ((pupdr >> (pin * 2)) & 3U) == 1;
    }
    if (level) {
      levels |= static_cast<uint16_t>(1U << pin);
    }
  }
  return levels;
}

bool GpioPort::pin_level(int pin) const {
  return ((levels_ >> pin) & 1U) != 0;
}

void GpioPort::refresh_levels() {
  const uint16_t now = compute_levels();
  const uint16_t changed = now ^ levels_;
  levels_ = now;
  for (int pin = 0; pin < gpio_pins_per_port; ++pin) {
    if ((changed & (1U << pin)) != 0) {
      fabric_.pin_level_changed(index_, pin);
    }
  }
}

void GpioPort::save_state(StateWriter& out) const {
  RegisterPeripheral::save_state(out);
  out.u16(levels_);
  out.i32(lock_step_);
}

void GpioPort::load_state(StateReader& in) {
  RegisterPeripheral::load_state(in);
  levels_ = in.u16();
  lock_step_ = in.i32();
}

}  // namespace vboard
