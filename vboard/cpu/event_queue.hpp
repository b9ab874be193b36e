#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

namespace vboard {

using Picoseconds = uint64_t;

class StateWriter;
class StateReader;

// What schedules events that a saved board state can hold: an event is data (the owner, a kind the owner
// defines and one argument), and the queue calls the owner back with them when it falls due. A board state
// saves the three and a restored board runs the same code, so an owner never hides state in a closure.
class EventOwner {
 public:
  virtual ~EventOwner() = default;
  virtual void on_event(uint32_t kind, uint64_t argument) = 0;
};

// The one queue of timed model events (oscillator ready, PLL lock, timer update). Events at the same time run
// in the order they were scheduled, so a run is deterministic. An event's id is kept through a save and a
// restore, so an owner may keep the id of its pending event among its own state.
class EventQueue {
 public:
  using Action = std::function<void()>;
  using Id = uint64_t;

  Id schedule(Picoseconds when, EventOwner& owner, uint32_t kind, uint64_t argument = 0);
  // A one-off action of a test or a tool. A board state cannot hold it: saving while one is pending fails.
  Id schedule(Picoseconds when, std::string what, Action action);
  void cancel(Id id);
  [[nodiscard]] std::optional<Picoseconds> next_time() const;
  // Runs every event due at or before `now`, including ones that the actions schedule for `now`.
  void run_due(Picoseconds now);
  [[nodiscard]] bool empty() const { return events_.empty(); }
  void clear() { events_.clear(); }

  // The name a board state knows an owner by (its board-table row, "board" for the board itself).
  void add_owner(const std::string& name, EventOwner& owner);
  // The pending events (time, id, owner, kind, argument) and the next id. BoardError for an event of an owner
  // without a name or an action.
  void save_state(StateWriter& out) const;
  void load_state(StateReader& in);

 private:
  struct Event {
    EventOwner* owner = nullptr;
    uint32_t kind = 0;
    uint64_t argument = 0;
    Id id = 0;
    Action action{};  // only for the action form
    std::string what{};
  };
  std::multimap<Picoseconds, Event> events_;
  Id next_id_ = 1;
  std::unordered_map<std::string, EventOwner*> owners_;
  std::unordered_map<const EventOwner*, std::string> owner_names_;
};

}  // namespace vboard
