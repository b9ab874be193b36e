/*
 * Counts, stamps and stores board events, and writes them to or restores them from a saved state.
 * An event recorded while an access is open waits in pending_ until flush_pending supplies the
 * value read; any other goes straight to complete. There it gets its names, reaches the sink if
 * its category is printed, and is kept while there is room.
 */
#include "base/board_log.hpp"

namespace vboard {

void BoardLog::record(LogCategory category, std::string message, std::optional<uint32_t> pc, int exception) {
  if (!records(category)) {
    return;
  }
  ++event_counts_[static_cast<size_t>(category)];
  const bool printed = (printed_ & log_bit(category)) != 0;
  // Past the bound an event that nobody prints is only counted: a polling loop's millionth guest error costs
  // a count, not a stamp and two look-ups.
  if (!printed && events_.size() + pending_.size() >= max_kept_events) {
    ++events_not_kept_;
    // A dropped event still uses up a number, so gaps show in the kept sequence: after event 7,
    // two drops take 8 and 9 and the next event gets 10.
    ++next_sequence_;
    return;
  }
  LogEvent event;
  event.sequence = next_sequence_++;
  event.category = category;
  event.origin = origin_;
  if (stamper_) {
    const EventStamp stamp = stamper_();
    event.time_ps = stamp.time_ps;
    event.instructions = stamp.instructions;
    event.pc = stamp.pc;
  }
  // A pc given by the caller overrides the stamped one, so this must follow the stamper.
  if (pc) {
    event.pc = *pc;
  }
  event.exception = exception;
  event.message = std::move(message);
  if (access_.open) {
    event.access = true;
    event.write = access_.write;
    event.address = access_.address;
    event.value = access_.value;
    pending_.push_back(std::move(event));
    return;
  }
  complete(event);
}

void BoardLog::flush_pending(uint32_t read_value) {
  // The list is moved out first, so an event recorded by a callback during the loop cannot
  // invalidate the iteration.
  std::vector<LogEvent> events = std::move(pending_);
  pending_.clear();
  for (auto& event : events) {
    // A write already carries its value from record; a read's is known only now.
    if (!event.write) {
      event.value = read_value;
    }
    complete(event);
  }
}

void BoardLog::complete(LogEvent& event) {
  event.function = function_namer_ ? function_namer_(event.pc) : std::string("?");
  if (event.access && register_namer_) {
    event.register_name = register_namer_(event.address);
  }
  // The sink runs before the bound check and the move below: a printed event is shown even when it
  // is no longer kept, and is still intact when shown.
  if (sink_ && (printed_ & log_bit(event.category)) != 0) {
    sink_(event);
  }
  if (events_.size() < max_kept_events) {
    events_.push_back(std::move(event));
  } else {
    ++events_not_kept_;
  }
}

// Field order and widths must match load_events exactly. Pending events are not written, and
// loading clears them.
void BoardLog::save_events(StateWriter& out) const {
  out.values(event_counts_);
  out.u64(next_sequence_);
  out.u64(events_not_kept_);
  out.u64(events_.size());
  for (const auto& event : events_) {
    out.u64(event.sequence);
    out.u8(static_cast<uint8_t>(event.category));
    out.u8(static_cast<uint8_t>(event.origin));
    out.u64(event.time_ps);
    out.u64(event.instructions);
    out.u32(event.pc);
    out.text(event.function);
    out.boolean(event.access);
    out.boolean(event.write);
    out.u32(event.address);
    out.u32(event.value);
    out.text(event.register_name);
    out.i32(event.exception);
    out.text(event.message);
  }
}

void BoardLog::load_events(StateReader& in) {
  in.values_into(event_counts_);
  next_sequence_ = in.u64();
  events_not_kept_ = in.u64();
  const uint64_t count = in.count(64);
  if (count > max_kept_events) {
    in.fail("keeps " + std::to_string(count) + " events where at most " + std::to_string(max_kept_events) + " belong");
  }
  events_.clear();
  pending_.clear();
  access_ = Access{};
  for (uint64_t i = 0; i < count; ++i) {
    LogEvent event;
    event.sequence = in.u64();
    const uint8_t category = in.u8();
    const uint8_t origin = in.u8();
    // Checked on the raw bytes before the casts, since the category also serves as an index into
    // event_counts_.
    if (category >= log_category_count || origin > static_cast<uint8_t>(LogOrigin::board)) {
      in.fail("an event of category " + std::to_string(category) + " and origin " + std::to_string(origin));
    }
    event.category = static_cast<LogCategory>(category);
    event.origin = static_cast<LogOrigin>(origin);
    event.time_ps = in.u64();
    event.instructions = in.u64();
    event.pc = in.u32();
    event.function = in.text();
    event.access = in.boolean();
    event.write = in.boolean();
    event.address = in.u32();
    event.value = in.u32();
    event.register_name = in.text();
    event.exception = in.i32();
    event.message = in.text();
    events_.push_back(std::move(event));
  }
}

}  // namespace vboard
