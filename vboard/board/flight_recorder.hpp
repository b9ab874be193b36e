#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "board/bus.hpp"
#include "board/machine.hpp"
#include "cpu/virtual_clock.hpp"
#include "image/symbols.hpp"

namespace vboard {

// What the flight recorder logs: register accesses of the firmware (all peripherals, or those named) and the
// entry and exit of the functions whose names match a glob pattern.
struct TraceOptions {
  bool mmio = false;
  std::vector<std::string> mmio_peripherals;  // board-table names ("RCC", "GPIOA"); empty: every peripheral
  std::vector<std::string> calls;             // fnmatch patterns over function names ("MX_*"); empty: none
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

struct TraceLog {
  std::vector<MmioTraceEntry> mmio;
  std::vector<CallTraceEntry> calls;
  uint64_t dropped = 0;  // register accesses beyond the recorder's capacity
};

// The board's flight recorder. Quiet polling loops that the board skips ahead show their reads once per
// executed iteration: the skipped iterations would read the same values. Construct it on a machine with the
// image loaded; it detaches itself when destroyed.
class FlightRecorder : public BlockObserver {
 public:
  // BadInput for a peripheral the board does not have or a pattern no function matches.
  FlightRecorder(Machine& machine, const SymbolTable& symbols, TraceOptions options);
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

  static constexpr size_t max_mmio_entries = 1'000'000;

 private:
  struct Frame {
    uint32_t function_address;
    uint32_t return_address;
    uint32_t sp;
    Picoseconds start;
    uint64_t start_instructions;
  };
  void on_access(const BusAccess& access);
  [[nodiscard]] std::string function_name(uint32_t pc) const;

  Machine& machine_;
  const SymbolTable& symbols_;
  TraceOptions options_;
  std::unordered_map<uint32_t, std::string> traced_functions_;  // entry address -> name
  // A traced entry address sets its slot (by the address's low bits): most blocks are told apart by one load,
  // which matters as the recorder follows the bring-up routines on every run.
  std::vector<bool> entry_slots_ = std::vector<bool>(entry_slot_count, false);
  static constexpr uint32_t entry_slot_count = 1U << 16;
  std::vector<Frame> frames_;
  std::function<void(const CallTraceEntry&)> call_listener_;
  TraceLog log_;
};

// The trace as text, one line per event, for standard error or --trace-file.
std::string format_trace(const TraceLog& trace);

}  // namespace vboard
