#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/output_file.hpp"
#include "board/flight_recorder.hpp"
#include "board/machine.hpp"
#include "cpu/nvic.hpp"
#include "image/symbols.hpp"
#include "periph/gpio/pin_ledger.hpp"

namespace vboard {

// A Value Change Dump (IEEE 1364 VCD, as GTKWave reads it) of a run, in virtual time with a timescale of 1 ps
// (the board's own unit, so no edge is rounded):
//   - board.GPIOA ... board.GPIOK: every pin the firmware configured or whose level changed, one wire each,
//     named by its pin and the signal of its final configuration (PA9_USART1_TX, PD5_OUT, PF6_ADC3_IN4) or the
//     additional function that takes it whatever its mode (PI8_RTC_TS);
//   - board.TIM1 ... board.TIM14: CH1-CH4, each channel output as the timer model drives it (edges at the
//     compare matches and update events it computes from ARR, CCRx, CCMRx and CCER), z while the channel is off;
//     only channels whose output changed appear;
//   - board.interrupts: for each exception or interrupt whose pending or active state changed, a wire for each
//     (SysTick_pending, IRQ54_TIM6_DAC_active: the name from the vector table's handler);
//   - board.routine: the bring-up routine running (a string variable, "-" outside them).
// FILE is opened (OutputFile: refused as BadInput before the run when it cannot be written) as the writer is
// made, and written when the run ends. The value changes are streamed to an unnamed temporary file while the run
// goes on (nothing of them is held in memory); the header, which names only the signals that turned out to
// matter, is written when the run ends and the changes are copied after it. At most `max_bytes` of changes are written: past that the dump stops, says so in a
// comment, and the board warns. Timestamps never go backwards: a change the board reports for an earlier
// moment than the last one written (a compare match handled at the end of its instruction block) is written at
// the later time.
class VcdWriter {
 public:
  static constexpr uint64_t default_max_bytes = 256ULL << 20;

  // Opens FILE and the temporary file of the changes; BadInput naming the path when either cannot be made.
  VcdWriter(Machine& machine, const SymbolTable& symbols, std::string path, uint64_t max_bytes = default_max_bytes);
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // The run resumes a saved board: the dump starts from its time and its levels (nothing is written before).
  void take_start_values();

  // Hooks the recorder's call events in, for the routine variable; `routines` are the bring-up routines.
  void follow_routines(FlightRecorder& recorder, const std::vector<std::string>& routines);

  // Writes FILE from the header and the changes; returns the line saying why it could not ("--vcd FILE: No
  // space left on device"; "" when it could). Detaches the hooks.
  std::string finish();

 private:
  static constexpr int pin_count = gpio_port_count * gpio_pins_per_port;
  static constexpr int timer_count = 14;
  static constexpr int channels = 4;
  // Signal numbers: pins, then pending and active per exception, then timer channels, then the routine.
  static constexpr int pending_base = pin_count;
  static constexpr int active_base = pending_base + exception_slots;
  static constexpr int channel_base = active_base + exception_slots;
  static constexpr int routine_signal = channel_base + timer_count * channels;
  static constexpr int signal_count = routine_signal + 1;

  void at(Picoseconds time);
  void scalar(int signal, char value);
  void exception_changed(int exception);
  void call(const CallTraceEntry& entry);
  void detach();
  [[nodiscard]] static std::string code(int signal);
  [[nodiscard]] std::string exception_label(int exception) const;

  Machine& machine_;
  const SymbolTable& symbols_;
  std::string path_;
  OutputFile file_;
  uint64_t max_bytes_;
  std::FILE* body_ = nullptr;
  uint64_t written_ = 0;
  bool truncated_ = false;
  std::optional<Picoseconds> truncated_at_;
  bool failed_ = false;
  bool finished_ = false;
  Picoseconds start_ = 0;
  Picoseconds last_time_ = 0;
  bool time_written_ = false;
  std::array<char, signal_count> initial_{};  // the values at the start: 0, 1, z
  std::array<char, signal_count> current_{};
  std::array<bool, signal_count> changed_{};
  FlightRecorder* recorder_ = nullptr;
  std::vector<std::string> routines_;
  std::vector<std::string> routine_stack_;
};

}  // namespace vboard
