/*
 * Keeps timed events in a multimap ordered by due time and hands them back once the clock reaches
 * them. Both schedule forms draw ids from one counter, and run_due calls either the owner or the
 * stored action. Saving replaces each owner pointer with its registered name and loading looks the
 * name up again, so owners must be added before either is used with their events.
 */
#include "cpu/event_queue.hpp"

#include <vector>

#include "base/error.hpp"
#include "base/state_stream.hpp"

namespace vboard {

EventQueue::Id EventQueue::schedule(Picoseconds when, EventOwner& owner, uint32_t kind, uint64_t argument) {
  const Id id = next_id_++;
  events_.emplace(when, Event{&owner, kind, argument, id});
  return id;
}

EventQueue::Id EventQueue::schedule(Picoseconds when, std::string what, Action action) {
  const Id id = next_id_++;
  events_.emplace(when, Event{nullptr, 0, 0, id, std::move(action), std::move(what)});
  return id;
}

// Searches by id from the front, since the map is keyed by time; an id that has already run or was
// never issued changes nothing.
void EventQueue::cancel(Id id) {
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (it->second.id == id) {
      events_.erase(it);
      return;
    }
  }
}

std::optional<Picoseconds> EventQueue::next_time() const {
  if (events_.empty()) {
    return std::nullopt;
  }
  return events_.begin()->first;
}

void EventQueue::run_due(Picoseconds now) {
  while (!events_.empty() && events_.begin()->first <= now) {
    // The event leaves the map before its callback runs, so the callback may schedule, cancel or
    // clear freely while the node keeps the event alive. A callback that keeps scheduling at or
    // before `now` keeps this loop going.
    auto node = events_.extract(events_.begin());
    Event& event = node.mapped();
    if (event.owner != nullptr) {
      event.owner->on_event(event.kind, event.argument);
    } else {
      event.action();
    }
  }
}

void EventQueue::add_owner(const std::string& name, EventOwner& owner) {
  if (owners_.count(name) != 0) {
    throw BoardError("event queue: two event owners are named " + name);
  }
  owners_.emplace(name, &owner);
  owner_names_.emplace(&owner, name);
}

void EventQueue::save_state(StateWriter& out) const {
  out.u64(next_id_);
  out.u64(events_.size());
  // A multimap keeps equal times in insertion order; the ids grow with it, so restoring by (time, id) order
  // keeps the order in which events at one time run.
  for (const auto& [when, event] : events_) {
    const auto name = event.owner != nullptr ? owner_names_.find(event.owner) : owner_names_.end();
    if (name == owner_names_.end()) {
      throw BoardError("board state: the pending event " +
                       (event.what.empty() ? "#" + std::to_string(event.id) : "'" + event.what + "'") +
                       " is not one a board state can hold (it has no named owner)");
    }
    out.u64(when);
    out.u64(event.id);
    out.text(name->second);
    out.u32(event.kind);
    out.u64(event.argument);
  }
}

void EventQueue::load_state(StateReader& in) {
  const Id next_id = in.u64();
  const uint64_t count = in.count(36);
  std::multimap<Picoseconds, Event> events;
  for (uint64_t i = 0; i < count; ++i) {
    const Picoseconds when = in.u64();
    const Id id = in.u64();
    const std::string name = in.text();
    const uint32_t kind = in.u32();
    const uint64_t argument = in.u64();
    const auto owner = owners_.find(name);
    if (owner == owners_.end()) {
      in.fail("an event belongs to '" + name + "', which this board does not have");
    }
    // With a next id of 5, event 4 passes and 5 fails; otherwise a later schedule could hand out
    // an id already in use.
    if (id >= next_id) {
      in.fail("event #" + std::to_string(id) + " is not older than the next id " + std::to_string(next_id));
    }
    // The end hint puts equal times after those already read, preserving their saved order.
    events.emplace_hint(events.end(), when, Event{owner->second, kind, argument, id});
  }
  // Replaced only after every event has been read, so a load that throws midway leaves the queue
  // as it was.
  events_ = std::move(events);
  next_id_ = next_id;
}

}  // namespace vboard
