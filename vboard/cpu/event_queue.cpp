#include "cpu/event_queue.hpp"

namespace vboard {

EventQueue::Id EventQueue::schedule(Picoseconds when, std::string what, Action action) {
  const Id id = next_id_++;
  events_.emplace(when, Event{std::move(what), std::move(action), id});
  return id;
}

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
    auto node = events_.extract(events_.begin());
    node.mapped().action();
  }
}

}  // namespace vboard
