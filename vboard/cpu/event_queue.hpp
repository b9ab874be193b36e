#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vboard {

using Picoseconds = uint64_t;

// The one queue of timed model events (oscillator ready, PLL lock, timer update). Events at the same time run
// in the order they were scheduled, so a run is deterministic.
class EventQueue {
 public:
  using Action = std::function<void()>;
  using Id = uint64_t;

  Id schedule(Picoseconds when, std::string what, Action action);
  void cancel(Id id);
  [[nodiscard]] std::optional<Picoseconds> next_time() const;
  // Runs every event due at or before `now`, including ones that the actions schedule for `now`.
  void run_due(Picoseconds now);
  [[nodiscard]] bool empty() const { return events_.empty(); }
  void clear() { events_.clear(); }

 private:
  struct Event {
    std::string what;
    Action action;
    Id id;
  };
  std::multimap<Picoseconds, Event> events_;
  Id next_id_ = 1;
};

}  // namespace vboard
