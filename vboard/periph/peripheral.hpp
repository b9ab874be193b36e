#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/state_stream.hpp"
#include "cpu/event_queue.hpp"

namespace vboard {

enum class ResetKind {
  power_on,  // everything to its reset value, the backup domain included
  system,    // warm reset (NRST, SYSRESETREQ): the backup domain keeps its contents
};

// A fault the board can inject (--fault NAME), declared by the model that injects it: its name and, in one
// line, what it does to the hardware. A model's header lists its faults; its board-table row names that list.
struct FaultInfo {
  std::string_view name;
  std::string_view effect;
};
using FaultList = std::vector<FaultInfo>;

// One figure a model derives for the report from its registers and the clocks the RCC model gives it (a bus
// rate, a refresh rate), never from what the firmware meant to configure.
struct Figure {
  std::string key;    // JSON key, e.g. "scl_hz"
  std::string label;  // text report, e.g. "SCL"
  std::variant<int64_t, double, bool, std::string> value;
  std::string unit{};  // "Hz", "ns", ... or empty
};

// A memory-mapped model as the bus sees it. Offsets are from the peripheral's base address; `size` is the
// access width in bytes (1, 2 or 4) and values are right-aligned. Its timed events come back to it through
// `on_event` (the kinds are its own).
class Peripheral : public EventOwner {
 public:
  virtual ~Peripheral() = default;

  [[nodiscard]] virtual std::string name() const = 0;
  virtual uint32_t read(uint32_t offset, unsigned size) = 0;
  virtual void write(uint32_t offset, unsigned size, uint32_t value) = 0;
  // What a debugger's read shows: the same value as `read`, without its side effects.
  [[nodiscard]] virtual uint32_t peek(uint32_t offset, unsigned size) const = 0;
  virtual void reset(ResetKind kind) = 0;
  // True when a guest read at `offset` changes nothing and a second read returns the same value as long as no
  // write and no scheduled event comes between. The run loop skips a polling loop's repeats only then, so a
  // model that cannot tell says false.
  [[nodiscard]] virtual bool read_is_repeatable(uint32_t /*offset*/) const { return false; }
  // For the flight recorder: the name of the register at `offset` (empty where the model has none), and the
  // fields a change of its value from `before` to `after` touched, as "NAME old->new".
  [[nodiscard]] virtual std::string register_name(uint32_t /*offset*/) const { return {}; }
  // False where the model has nothing at `offset` (a guest access there is logged as unimplemented).
  [[nodiscard]] virtual bool has_register(uint32_t /*offset*/) const { return true; }
  [[nodiscard]] virtual std::vector<std::string> changed_fields(uint32_t offset, uint32_t before, uint32_t after) const;
  // The model's derived figures for the report, in the order the report shows them; empty when there is
  // nothing to say (an unconfigured peripheral).
  [[nodiscard]] virtual std::vector<Figure> figures() const { return {}; }
  // Puts one of the faults its board-table row declares into effect; it stays in effect across every reset,
  // as a missing crystal would. The board calls it only with a name from that row.
  virtual void inject_fault(std::string_view /*name*/) {}
  // Recomputes the model's interrupt lines from its state; every model calls it after each state change.
  virtual void update_irq() {}

  // Board state: every member a continuation depends on (register values, counters, anchors, the ids of its
  // pending events, injected faults), written so that `load_state` on a model of the same board puts it back
  // exactly. `load_state` only assigns: no interrupt line, event or log changes, as the exception state, the
  // event queue and the logs are restored by their own owners. A model with members beyond its register table
  // overrides both and calls RegisterPeripheral's first.
  virtual void save_state(StateWriter& out) const = 0;
  virtual void load_state(StateReader& in) = 0;
  void on_event(uint32_t kind, uint64_t /*argument*/) override {
    throw BoardError(name() + ": an event of kind " + std::to_string(kind) + " it never schedules");
  }
};

}  // namespace vboard
