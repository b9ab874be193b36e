#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "board/bus.hpp"
#include "board/machine.hpp"
#include "cpu/virtual_clock.hpp"
#include "image/symbols.hpp"

namespace vboard {

// How much of a trace the recorder keeps, for each of its two kinds (call events, register accesses): a run
// can make them without end (a polling loop calls HAL_GetTick millions of times a second), so both the log in
// memory (the report's, the JSON's) and the text written as the run goes stop at a limit and count the rest.
struct TraceLimits {
  size_t kept = 100'000;       // events of each kind kept in memory
  size_t written = 1'000'000;  // events of each kind written to the text sink
};

// What the flight recorder logs: register accesses of the firmware (all peripherals, or those named) and the
// entry and exit of the functions whose names match a glob pattern.
struct TraceOptions {
  bool mmio = false;
  std::vector<std::string> mmio_peripherals;  // board-table names ("RCC", "GPIOA"); empty: every peripheral
  std::vector<std::string> calls;             // fnmatch patterns over function names ("MX_*"); empty: none
  TraceLimits limits{};
  [[nodiscard]] bool any() const { return mmio || !calls.empty(); }
};

struct MmioTraceEntry {
  // Virtual time and instruction count of the accessing instruction itself (not of its block).
  Picoseconds time = 0;
  uint64_t instructions = 0;
  uint32_t pc = 0;
  std::string function;       // the function holding the PC
  std::string peripheral;     // board-table name
  std::string register_name;  // as the model names it; empty where it has no name for the offset
  uint32_t offset = 0;
  unsigned size = 4;
  bool write = false;
  uint32_t value = 0;  // the value written, or the value the read returned
  bool clocked = true;
  std::vector<std::string> changed;  // for a write: "FIELD old->new" for every field whose value changed
};

struct CallTraceEntry {
  Picoseconds time = 0;
  uint64_t instructions = 0;  // the board's instruction count at the event
  bool entry = true;          // false: the function returned
  std::string function;
  unsigned depth = 0;  // traced calls open around it
  // On an exit: virtual time and instructions from the matching entry.
  Picoseconds duration = 0;
  uint64_t call_instructions = 0;
};

// The trace as kept in memory: the first events of each kind, up to TraceLimits::kept, and how many more came.
struct TraceLog {
  std::vector<MmioTraceEntry> mmio;
  std::vector<CallTraceEntry> calls;
  uint64_t mmio_dropped = 0;   // register accesses beyond those kept
  uint64_t calls_dropped = 0;  // call events beyond those kept, and calls nested deeper than the recorder follows
};

// One step of the bring-up as the flight recorder saw it: when the routine was entered and how long it ran.
struct TimelineEntry {
  std::string routine;
  Picoseconds start = 0;
  Picoseconds duration = 0;   // to its return, or to the end of the run when it never returned
  uint64_t instructions = 0;  // executed from entry to return (or to the end of the run), interrupts included
  bool returned = false;
};

// The board's flight recorder. Quiet polling loops that the board skips ahead show their reads once per
// executed iteration: the skipped iterations would read the same values. Construct it on a machine with the
// image loaded; it detaches itself when destroyed.
class FlightRecorder : public BlockObserver {
 public:
  using TextSink = std::function<void(std::string_view text)>;

  // BadInput for a peripheral the board does not have or a pattern no function matches. `routines` (whole
  // names) are followed for the bring-up timeline, apart from what `options` asks to trace.
  FlightRecorder(Machine& machine, const SymbolTable& symbols, TraceOptions options,
                 const std::vector<std::string>& routines = {});
  ~FlightRecorder() override;
  FlightRecorder(const FlightRecorder&) = delete;
  FlightRecorder& operator=(const FlightRecorder&) = delete;

  [[nodiscard]] bool watches(uint32_t address) const override;
  void on_block(uint32_t address, uint64_t thread_instructions, uint64_t instructions) override;
  [[nodiscard]] const TraceLog& log() const { return log_; }
  // Hears each call entry and exit as it is logged (the board's waveform dump); nullptr: nobody listens.
  void set_call_listener(std::function<void(const CallTraceEntry&)> listener) { call_listener_ = std::move(listener); }
  // The log so far and the traced calls still open: a restored recorder goes on where the saved one was.
  void save_state(StateWriter& out) const;
  void load_state(StateReader& in);
  // Starts, changes or stops the register-access trace from now on (a debugger's "monitor trace"): `on` with
  // the board-table names to follow (empty: every peripheral). BadInput for a peripheral the board lacks, with
  // nothing changed. What was logged so far stays.
  void trace_mmio(bool on, std::vector<std::string> peripherals);
  [[nodiscard]] const TraceOptions& options() const { return options_; }
  // Each traced event as one line of text as it happens, up to TraceLimits::written of each kind.
  void set_text_sink(TextSink sink) { text_sink_ = std::move(sink); }
  // The lines that close the text: what was not written. Empty when nothing was left out.
  [[nodiscard]] std::string unwritten() const;
  // The outermost calls of the routines, in the order they were entered; one still open at `end` is shown as
  // not returned. At most max_timeline_steps; timeline_dropped() counts the rest.
  [[nodiscard]] std::vector<TimelineEntry> timeline(Picoseconds end, uint64_t end_instructions) const;
  [[nodiscard]] uint64_t timeline_dropped() const { return timeline_dropped_; }

  // Traced calls open at once beyond this (a chain of tail calls that never returns) are counted, not followed.
  static constexpr size_t max_open_calls = 4096;
  static constexpr size_t max_timeline_steps = 1000;

 private:
  struct Traced {
    std::string name;
    bool user = false;     // matches a pattern of the options
    bool routine = false;  // followed for the timeline
  };
  struct Frame {
    uint32_t function_address;
    uint32_t return_address;
    uint32_t sp;
    Picoseconds start;
    uint64_t start_instructions;
    size_t step;  // its timeline step, or no_step
  };
  struct Step {
    TimelineEntry entry;
    uint64_t start_instructions = 0;
  };
  static constexpr size_t no_step = SIZE_MAX;
  void on_access(const BusAccess& access);
  void record_call(const CallTraceEntry& call);
  [[nodiscard]] std::string function_name(uint32_t pc) const;

  Machine& machine_;
  const SymbolTable& symbols_;
  TraceOptions options_;
  std::unordered_map<uint32_t, Traced> traced_functions_;  // entry address -> name and why
  // A traced entry address sets its slot (a byte, by the address's low bits): most blocks are told apart by one
  // load, which matters as the recorder follows the bring-up routines on every run.
  std::vector<uint8_t> entry_slots_ = std::vector<uint8_t>(entry_slot_count, 0);
  static constexpr uint32_t entry_slot_count = 1U << 16;
  std::vector<Frame> frames_;
  std::function<void(const CallTraceEntry&)> call_listener_;
  unsigned user_open_ = 0;     // frames of user-traced calls open
  unsigned routine_open_ = 0;  // frames of routine calls open
  TraceLog log_;
  TextSink text_sink_;
  uint64_t calls_seen_ = 0;
  uint64_t calls_written_ = 0;
  uint64_t mmio_seen_ = 0;
  uint64_t mmio_written_ = 0;
  std::vector<Step> timeline_;
  uint64_t timeline_dropped_ = 0;
};

// The kept trace as text, one line per event, with a closing line for each kind that was not kept whole.
std::string format_trace(const TraceLog& trace);

}  // namespace vboard
