/*
 * Keeps a history for each pin and checks two rules while recording it: one owner per pin, and no
 * visible level before the start level. Configuration changes come in through field_changed, which
 * claims the pin and may start a clock; levels_written stops that clock and reports a transient if
 * the level flips. A port reset clears the records, so both rules start afresh.
 */
#include "periph/gpio/pin_ledger.hpp"

#include <cstdio>

namespace vboard {
namespace {

constexpr uint32_t moder_output = 1;

std::string duration_text(Picoseconds span) {
  char text[32];
  // Picoseconds to microseconds: 2500000 becomes "2.500 us".
  std::snprintf(text, sizeof text, "%.3f us", static_cast<double>(span) / 1e6);
  return text;
}

}  // namespace

std::string pin_name(int port, int pin) {
  return std::string("P") + static_cast<char>('A' + port) + std::to_string(pin);
}

std::optional<PinId> parse_pin_name(const std::string& text) {
  if (text.size() < 3 || text.size() > 4 || (text[0] != 'P' && text[0] != 'p')) {
    return std::nullopt;
  }
  // Clearing bit 0x20 folds lower case to upper, so "pd6" gives 'D'. A digit here falls below 'A'
  // and is rejected.
  const char letter = static_cast<char>(text[1] & ~0x20);
  if (letter < 'A' || letter >= 'A' + gpio_port_count) {
    return std::nullopt;
  }
  int pin = 0;
  for (size_t at = 2; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') {
      return std::nullopt;
    }
    pin = pin * 10 + (text[at] - '0');
  }
  // "PA16" fails the range test and "PA05" the leading-zero test, so each pin number has just one
  // accepted spelling.
  if (pin >= gpio_pins_per_port || (text.size() == 4 && text[2] == '0')) {
    return std::nullopt;
  }
  return PinId{letter - 'A', pin};
}

void PinLedger::note(int port, int pin, std::string what, const std::string& by) {
  records_.at(index(port, pin)).changes.push_back(PinChange{now_(), std::move(what), by});
}

void PinLedger::claim(int port, uint16_t pins, const std::string& by) {
  for (int pin = 0; pin < gpio_pins_per_port; ++pin) {
    if ((pins & (1U << pin)) == 0) {
      continue;
    }
    PinRecord& record = records_.at(index(port, pin));
    // A repeated claim by the owner adds nothing to the history.
    if (record.owner == by) {
      continue;
    }
    if (!record.owner.empty()) {
      log_.guest_error("pin " + pin_name(port, pin) + ": configured by " + by + ", but it belongs to " + record.owner);
      note(port, pin, "second owner", by);
      // The first owner stays, so each later configuration by the other function is reported
      // again.
      continue;
    }
    record.owner = by;
    note(port, pin, "claimed", by);
  }
}

void PinLedger::field_changed(int port, int pin, const std::string& field, uint32_t old_value, uint32_t new_value) {
  const std::string by = writer();
  // Claiming first puts "claimed" ahead of the field change in the history.
  claim(port, static_cast<uint16_t>(1U << pin), by);
  note(port, pin, field + " " + std::to_string(old_value) + "->" + std::to_string(new_value), by);
  if (field != "MODER") {
    return;
  }
  PinRecord& record = records_.at(index(port, pin));
  // The clock starts only if no level was written beforehand. With a level already set, switching
  // to output shows the intended level at once and neither branch applies.
  if (new_value == moder_output && !record.level_written) {
    record.unpreset_output_since = now_();
    return;
  }
  if (new_value != moder_output) {
    // A pin that leaves output mode before its first write no longer shows a level of its own, so
    // the wait is dropped.
    record.unpreset_output_since.reset();
  }
}

void PinLedger::levels_written(int port, uint16_t pins, uint16_t before, uint16_t after) {
  const std::string by = writer();
  for (int pin = 0; pin < gpio_pins_per_port; ++pin) {
    if ((pins & (1U << pin)) == 0) {
      continue;
    }
    PinRecord& record = records_.at(index(port, pin));
    const bool old_level = (before & (1U << pin)) != 0;
    const bool new_level = (after & (1U << pin)) != 0;
    // For example, MODER makes the pin an output at 1000000 ps and ODR goes from 0 to 1 at 3500000
    // ps: the warning says level 0 showed for 2.500 us before start level 1. A first write of the
    // level already there is no transient.
    if (record.unpreset_output_since && !record.level_written && old_level != new_level) {
      const std::string what = "output showed level " + std::to_string(old_level) + " for " +
                               duration_text(now_() - *record.unpreset_output_since) + " before its start level " +
                               std::to_string(new_level);
      log_.warning("pin " + pin_name(port, pin) + ": " + what + " (written by " + by + ")");
      note(port, pin, "transient: " + what, by);
    }
    record.unpreset_output_since.reset();
    // The first write is noted even if the level stays the same, as it sets the start level; later
    // writes are noted only when the level changes.
    if (!record.level_written || old_level != new_level) {
      note(port, pin, "level " + std::to_string(new_level), by);
    }
    record.level_written = true;
  }
}

void PinLedger::port_reset(int port) {
  for (int pin = 0; pin < gpio_pins_per_port; ++pin) {
    records_.at(index(port, pin)) = PinRecord{};
  }
}

// Records go out in index order without a count, so load_state depends on the same table size and
// field order.
void PinLedger::save_state(StateWriter& out) const {
  for (const auto& record : records_) {
    out.text(record.owner);
    out.boolean(record.level_written);
    out.optional_u64(record.unpreset_output_since);
    out.u64(record.changes.size());
    for (const auto& change : record.changes) {
      out.u64(change.time);
      out.text(change.what);
      out.text(change.by);
    }
  }
}

void PinLedger::load_state(StateReader& in) {
  for (auto& record : records_) {
    record.owner = in.text();
    record.level_written = in.boolean();
    record.unpreset_output_since = in.optional_u64<Picoseconds>();
    record.changes.resize(in.count(24));
    for (auto& change : record.changes) {
      change.time = in.u64();
      change.what = in.text();
      change.by = in.text();
    }
  }
}

}  // namespace vboard
