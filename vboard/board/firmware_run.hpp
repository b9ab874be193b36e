#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/board_log.hpp"
#include "board/bring_up_timeline.hpp"
#include "board/flight_recorder.hpp"
#include "board/machine.hpp"
#include "board/pin_watch.hpp"
#include "board/register_names.hpp"
#include "board/uart_capture.hpp"
#include "board/variable_access.hpp"
#include "board/vcd_writer.hpp"
#include "image/elf_image.hpp"
#include "periph/clock/clock_graph.hpp"
#include "periph/gpio/pin_map.hpp"

namespace vboard {

// A debugger-style write: `target` is a RAM symbol, a variable path or a 0x address, `value` the 32-bit pattern to
// write. `text` is the value as typed (a typed variable is written from it, in its own type; empty: `value`'s bits),
// `value_error` why it is no 32-bit pattern (then only a variable of a wider type can take it).
struct Assignment {
  Assignment() = default;
  Assignment(std::string target_name, uint32_t bits, std::string typed = {}, std::string error = {})
      : target(std::move(target_name)), value(bits), text(std::move(typed)), value_error(std::move(error)) {}
  std::string target;
  uint32_t value = 0;
  std::string text;
  std::string value_error;
};

struct RunOptions {
  std::vector<Assignment> sets;     // written when main is entered
  std::vector<std::string> raises;  // "NMI" or "IRQ<n>", pended when main is entered
  // stop there: a function's entry, FUNCTION+0xOFFSET, a 0x code address, or a virtual time such as 300ms
  std::optional<std::string> until;
  std::vector<std::string> prints;        // symbols or 0x addresses read when the run ends
  std::vector<std::string> faults;        // --fault names, as the board table declares them
  std::optional<std::string> backup_rtc;  // lse, lsi, hse or none: the backup domain's RTC source at a warm reset
  std::vector<std::string> calls;         // functions called in turn once the image is idle, as a debugger would
  // Long enough for the longest HAL time-out of the bring-up (the Quad-SPI busy wait, 5000 ms) to run out.
  uint64_t time_limit_ms = 10000;
  uint64_t observe_us = 5000;  // how long a spin must last, interrupts served, to be the outcome
  // Run this long in virtual time and end as `ran`, idle or not (in place of the time limit); a fault stop
  // (error handler, lockup, storm, ...) still ends the run when it comes.
  std::optional<uint64_t> run_for_ms;
  std::vector<PinDrive> pin_drives;  // levels the board side drives onto pins, each at its time
  bool pins = false;                 // report the final pin map
  TraceOptions trace{};              // the flight recorder: register accesses, calls
  // Given: the trace's text goes there line by line as the run makes it (up to TraceLimits::written of each
  // kind), so a long trace needs no memory; the report still keeps TraceLimits::kept of each in `trace`.
  FlightRecorder::TextSink trace_text;
  bool spectrum = false;                  // report the self-test's magnitude buffer
  std::vector<UartCaptureRequest> uarts;  // USARTs whose output goes to a file or standard output
  std::optional<std::string> vcd;         // a Value Change Dump of the run goes to this file (see VcdWriter)
  // Follow the bring-up routines for the report's timeline (the vboard command always does; it costs a check
  // per executed block, which the tests that do not need it save).
  bool timeline = false;
  // The event log's categories printed as they happen, one line each (format_log_event), to `log_text`; the
  // lines the board makes before the run starts (a fault injected) come when it starts.
  LogCategories log = 0;
  std::function<void(std::string_view text)> log_text;
};

// The time limit and the observation window are added in picoseconds; half the range each keeps the sum exact.
inline constexpr uint64_t max_time_limit_ms = UINT64_MAX / 2 / 1'000'000'000;
inline constexpr uint64_t max_observe_us = UINT64_MAX / 2 / 1'000'000;

// What sets up the board itself before anything runs, with or without a debugger: the faults injected and the
// backup domain a warm reset finds (a system reset follows, so the core starts at the reset vector again).
// Unknown names are BadInput. The pin drives are scheduled apart (schedule_pin_drives), once every hook that
// watches the run is in place.
void prepare_board(Machine& machine, const RunOptions& options);

// An interrupt or system exception with its priority as the NVIC and SCB hold it.
struct InterruptLine {
  int number = 0;       // IRQn: device interrupts from 0, system exceptions negative
  std::string handler;  // the vector table's entry, by symbol
  int preemption = 0;   // group priority under the current PRIGROUP, in priority levels (0-15)
  int sub = 0;
  bool enabled = false;
};

// The self-test's magnitudes as the image left them in its buffer at the end of the run.
struct Spectrum {
  uint32_t buffer = 0;            // where Fft_output_array points; 0 while Fft_init has not run
  std::vector<float> magnitudes;  // one per bin, in buffer order; empty when there is no buffer
  std::string missing;            // why there are no magnitudes, when there are none
  bool peak_searched = true;      // false while the run has not yet seen arm_max_f32 return: no bin found yet
};

// The self-test transforms 1024 complex samples into 1024 magnitudes.
inline constexpr uint32_t spectrum_bins = 1024;

struct RunReport {
  // idle, selftest_failed, alloc_failed, error_handler, default_handler, spin, lockup, storm, timeout, until, ran
  std::string outcome;
  std::optional<std::string> cause;  // lockup, storm: what led there; a sleeping core: that it sleeps
  std::string spin_symbol;
  uint32_t spin_pc = 0;
  std::optional<uint32_t> test_index;
  std::optional<uint32_t> ref_index;
  uint64_t instructions = 0;
  uint64_t sim_time_us = 0;
  uint64_t stop_time_us = 0;  // when the spin that is the outcome began (for other outcomes: the end of the run)
  std::map<std::string, uint64_t> profile;
  std::vector<std::pair<std::string, uint32_t>> values;
  // The named fields of each whole register --print read by name (RCC.CR), by the register's name in `values`.
  std::map<std::string, std::vector<FieldValue>> register_fields;
  // Each --print read as a typed variable (huart1.Init, testInput_f32_10khz[0:8]), by its name in `values`.
  std::map<std::string, VariableValue> variable_values;
  std::vector<std::pair<std::string, uint64_t>> clocks;  // the clock tree as the RCC model sees it, in Hz
  ClockGraph clock_graph;  // the same tree with its muxes and dividers, kernel clocks of unclocked peripherals gated
  std::string sysclk_source;
  std::string rtc_source;
  uint32_t flash_latency = 0;
  int voltage_scale = 0;
  bool overdrive = false;
  std::optional<uint64_t> tick_period_ns;  // between the last two TIM6 updates
  std::vector<InterruptLine> interrupts;   // system exceptions with a priority, and enabled device interrupts
  std::vector<std::string> calls_done;
  std::vector<LogEntry> guest_errors;
  std::vector<LogEntry> warnings;
  std::vector<LogEntry> unimplemented;
  // The event log: its first BoardLog::max_kept_events events, how many more there were, and the count of
  // each category (the three summaries' counts add up to the first three).
  std::vector<LogEvent> events;
  uint64_t events_not_kept = 0;
  std::array<uint64_t, log_category_count> event_counts{};
  LogCategories log_categories = 0;  // RunOptions::log
  std::optional<std::string> until_not_reached;  // the --until target when the run never got there
  std::vector<PinMapRow> pins;                   // with RunOptions::pins
  std::optional<Spectrum> spectrum;              // with RunOptions::spectrum
  std::vector<UartTranscript> uarts;             // with RunOptions::uarts
  // Each model's derived figures (bus rates, refresh rates, ...), by board-table name, models with none left out.
  std::vector<std::pair<std::string, std::vector<Figure>>> peripherals;
  std::optional<TraceLog> trace;  // with RunOptions::trace
  // The bring-up routines in the order they ran, with their start and duration (always recorded).
  std::vector<TimelineEntry> timeline;
  uint64_t timeline_dropped = 0;  // routine calls past FlightRecorder::max_timeline_steps

  std::optional<std::string> vcd_failure;  // with RunOptions::vcd: the line saying why the dump was not written

  [[nodiscard]] int exit_code() const;
};

// The functions whose instructions the report counts.
inline const std::vector<std::string> profiled_functions{"arm_cfft_f32", "arm_cmplx_mag_f32", "arm_max_f32"};

// Where FirmwareRun::run_until pauses: once the board has executed at least `instructions` in all, at the first
// boundary between two slices of the run loop (a slice ends at every event, exception and change of interrupt
// state, so the pause comes within one slice of the count), after the exceptions pending there are taken. The
// run passes through that point anyway: a run that pauses there and goes on, or is saved there and resumed, is
// the same run as one that never paused. With a `function`, the count starts at that function's first entry,
// which the run finds with a breakpoint (as --until does): a stop the run without the pause does not make.
struct RunPause {
  std::optional<std::string> function{};
  uint64_t instructions = 0;
};

// Runs a firmware image the way a user with a probe would: boot from reset, act at the entry of main, run
// until the core spins for good or virtual time runs out, classify where it stopped. Options are checked
// against the image before anything runs (unknown symbols, bad IRQ numbers are BadInput).
class FirmwareRun {
 public:
  FirmwareRun(const ElfImage& image, RunOptions options);
  RunReport run();
  // As run(), but stops at `pause` if the run gets there before its end: then nullopt, and the board can be
  // saved (snapshot) and run on (run or run_until again). BadInput for an unknown function.
  std::optional<RunReport> run_until(const RunPause& pause);

  // The whole run's state: the board (Machine::snapshot) and the run's own progress (main reached, the spin
  // it is watching, a call under way, the flight recorder's log, the HAL caller of the pin ledger). `restore`
  // puts this run there; its options apply from that point: --set and --raise act at once when main was
  // already reached, --fault adds faults, and the trace follows what this run's options ask for.
  [[nodiscard]] BoardState snapshot() const;
  void restore(const BoardState& state);
  Machine& machine() { return machine_; }
  // What the text given to RunOptions::trace_text left out, as its closing lines; empty when nothing was.
  [[nodiscard]] std::string trace_unwritten() const;
  // Closes the UART captures' files once the run is over: one line for each that lost bytes.
  std::vector<std::string> close_outputs() { return uart_captures_->close(); }
  // Under a debugger (`vboard run --gdb`) the debugger runs the machine itself, and this run's watchers (the
  // profile, the flight recorder and its timeline, the pin watch, the UART captures, the waveform dump) follow
  // whatever it runs. serve_debugger() readies them without running; debugger_report() ends the run where the
  // debugger left it, with outcome "debugger" and `how` the session ended as its cause.
  void serve_debugger();
  RunReport debugger_report(const std::string& how);
  // Starts, changes or stops the register-access trace from now on, as --trace mmio[=PERIPH,...] does from
  // reset (`peripherals` empty: every one); its lines go where the trace's text goes, and the report keeps the
  // trace. BadInput for a peripheral the board lacks.
  void trace_mmio(bool on, const std::vector<std::string>& peripherals);
  [[nodiscard]] const TraceOptions& trace_options() const { return options_.trace; }
  [[nodiscard]] const ElfImage& image() const { return image_; }
  // Reads a RAM symbol (its size decides the width; larger objects give their first word) or a 0x address.
  [[nodiscard]] uint32_t read_value(const std::string& name) const;

 private:
  struct Raise {
    int exception;
  };
  void validate();
  void apply_board_options();
  void act_at_main();
  void apply_set(const Assignment& set);
  void check_settable(const std::string& target, uint32_t address, unsigned size) const;
  void start_call(uint32_t function, uint32_t return_address);
  void finish_call();
  void fill_clock_report(RunReport& report) const;
  [[nodiscard]] Spectrum read_spectrum() const;
  [[nodiscard]] std::string function_name(uint32_t pc) const;
  std::optional<uint32_t> readable_symbol(const std::string& name);
  [[nodiscard]] std::string storm_cause(const StopInfo& stop) const;
  RunReport finish(std::string outcome, uint32_t pc);
  RunReport time_ran_out(uint32_t pc);
  void resolve_until(const std::string& target);

  const ElfImage& image_;
  RunOptions options_;
  Machine machine_;
  std::optional<uint32_t> main_address_;
  std::optional<uint32_t> until_address_;
  std::optional<Picoseconds> until_time_;  // --until 300ms
  std::vector<int> raise_exceptions_;
  std::vector<uint32_t> call_addresses_;
  size_t calls_started_ = 0;
  std::optional<uint32_t> call_return_;
  std::array<uint32_t, 17> call_saved_registers_{};
  std::unique_ptr<PinWatch> pin_watch_;
  std::unique_ptr<FlightRecorder> recorder_;
  std::optional<Picoseconds> spin_since_;  // the start of the spin the run ended in
  bool main_reached_ = false;
  bool mmio_traced_ = false;  // trace_mmio turned the register trace on at some point
  // run_until returned at its pause: the next call goes on with the spin it was watching. A run that ended
  // starts watching anew when it is run again.
  bool paused_ = false;
  // The spin seen last: where, since when, and the core registers then (a change means progress).
  struct Candidate {
    uint32_t pc;
    Picoseconds since;
    std::array<uint32_t, 16> registers;
  };
  std::optional<Candidate> candidate_;
  std::unique_ptr<UartCaptures> uart_captures_;
  std::unique_ptr<VcdWriter> vcd_;
  std::vector<std::string> timeline_routines_;
  std::map<std::string, RegisterName> named_registers_;  // --set and --print targets given as PERIPH.REG[.FIELD]
  // --set and --print targets read and written as the image's typed variables, through its DWARF information.
  const VariablePath* variable_path(const std::string& name, bool for_set);
  std::unique_ptr<DwarfTypes> dwarf_types_;
  std::unique_ptr<VariableAccess> variables_;
  std::map<std::string, VariablePath> variable_paths_;
  // The log's lines from before the run started, and whether it has.
  std::string held_log_;
  bool log_started_ = false;
};

// "main" -> idle and so on; anything else is "spin".
std::string outcome_for_spin(const std::string& function);

}  // namespace vboard
