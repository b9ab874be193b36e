#include <gtest/gtest.h>

#include <sstream>

#include "board_run.hpp"

namespace vboard::testing {
namespace {

// Everything a run's report says, as text: two runs that end alike give the same text.
std::string report_text(const RunReport& report) {
  std::ostringstream out;
  out << report.outcome << " " << report.cause.value_or("-") << " " << report.spin_symbol << " " << report.spin_pc
      << " test=" << report.test_index.value_or(0) << " ref=" << report.ref_index.value_or(0)
      << " instructions=" << report.instructions << " time=" << report.sim_time_us << " stop=" << report.stop_time_us
      << " tick=" << report.tick_period_ns.value_or(0) << "\n";
  for (const auto& [name, count] : report.profile) {
    out << "profile " << name << " " << count << "\n";
  }
  for (const auto& [name, hz] : report.clocks) {
    out << "clock " << name << " " << hz << "\n";
  }
  for (const auto& entry : report.timeline) {
    out << "timeline " << entry.routine << " " << entry.start << " " << entry.duration << " " << entry.instructions
        << " " << entry.returned << "\n";
  }
  for (const auto* log : {&report.guest_errors, &report.warnings, &report.unimplemented}) {
    for (const auto& entry : *log) {
      out << "log " << entry.message << " x" << entry.count << "\n";
    }
  }
  for (const auto& [name, figures] : report.peripherals) {
    for (const auto& figure : figures) {
      out << "figure " << name << "." << figure.key << " ";
      std::visit([&out](const auto& value) { out << value; }, figure.value);
      out << "\n";
    }
  }
  if (report.trace) {
    for (const auto& call : report.trace->calls) {
      out << "call " << call.function << " " << call.entry << " " << call.time << " " << call.instructions << " "
          << call.depth << " " << call.duration << " " << call.call_instructions << "\n";
    }
  }
  if (report.spectrum) {
    for (const float magnitude : report.spectrum->magnitudes) {
      out << magnitude << " ";
    }
    out << "\n";
  }
  return out.str();
}

RunOptions options() {
  RunOptions options;
  options.timeline = true;  // the flight recorder follows the bring-up, as the vboard command has it
  options.spectrum = true;
  // The calls the save points lie in: the trace tells where they begin, and a resumed trace must go on.
  options.trace.calls = {"SystemClock_Config", "HAL_HCD_Init", "arm_cfft_f32", "TIM6_DAC_IRQHandler"};
  return options;
}

struct Ending {
  RunReport run;
  std::string report;
  std::vector<uint8_t> state;  // the whole board at the end: registers, every memory, every model, the queue
};

Ending finish(FirmwareRun& run) {
  RunReport report = run.run();
  std::string text = report_text(report);
  return Ending{std::move(report), std::move(text), encode_board_state(run.snapshot())};
}

const Ending& uninterrupted() {
  static const Ending ending = [] {
    auto run = prepare(options());
    return finish(*run);
  }();
  return ending;
}

// The owners whose state differs, by section name.
std::string differing_sections(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected) {
  const BoardState a = decode_board_state(actual, "actual");
  const BoardState b = decode_board_state(expected, "expected");
  std::string names;
  for (const auto& section : b.sections) {
    if (!a.has(section.name)) {
      names += " (missing " + section.name + ")";
      continue;
    }
    for (const auto& other : a.sections) {
      if (other.name == section.name && other.bytes != section.bytes) {
        names += " " + section.name;
      }
    }
  }
  return names;
}

void expect_same_ending(const Ending& actual, const Ending& expected) {
  EXPECT_EQ(actual.report, expected.report);
  EXPECT_TRUE(actual.state == expected.state)
      << "the boards differ at the end of the run in:" << differing_sections(actual.state, expected.state);
}

// A point of the run: `instructions` after the first entry of `function` in the uninterrupted run, or that many
// before its end.
struct SavePoint {
  const char* name;
  std::optional<std::string> function;
  int64_t instructions;
  bool in_handler = false;  // the core is in an exception handler there
};

void PrintTo(const SavePoint& point, std::ostream* out) {
  *out << point.name;
}

uint64_t instruction_count_at(const SavePoint& point) {
  const RunReport& run = uninterrupted().run;
  if (!point.function) {
    return run.instructions - static_cast<uint64_t>(-point.instructions);
  }
  for (const auto& call : run.trace->calls) {
    if (call.entry && call.function == *point.function) {
      return call.instructions + static_cast<uint64_t>(point.instructions);
    }
  }
  ADD_FAILURE() << "the run never calls " << *point.function;
  return 0;
}

// Whether the core is inside the traced call `function` at `instructions`, in the uninterrupted run.
bool inside_call(const std::string& function, uint64_t instructions) {
  std::optional<uint64_t> entered;
  for (const auto& call : uninterrupted().run.trace->calls) {
    if (call.function != function) {
      continue;
    }
    if (call.entry) {
      entered = call.instructions;
    } else if (entered && *entered <= instructions && instructions < call.instructions) {
      return true;
    }
  }
  return false;
}

class SnapshotExactness : public ::testing::TestWithParam<SavePoint> {};

// A run saved at a point and resumed from the state ends exactly as the run that never stopped: on a fresh
// board, on the board that was saved (which ran on to the end first), and a state loaded and saved again is the
// same bytes.
TEST_P(SnapshotExactness, ResumedRunEndsAsTheRunWithoutTheStop) {
  const SavePoint& point = GetParam();
  auto saved = prepare(options());
  ASSERT_FALSE(saved->run_until(RunPause{.instructions = instruction_count_at(point)}).has_value())
      << "the run ended before " << point.name;
  const uint64_t at = saved->machine().instructions();
  if (point.function) {
    EXPECT_TRUE(inside_call(*point.function, at)) << "the pause at " << at << " is not " << point.name;
  } else {
    EXPECT_GE(at, uninterrupted().run.stop_time_us) << "not idle yet";
  }
  EXPECT_EQ(saved->machine().exception_unit().in_handler_mode(), point.in_handler);
  const BoardState state = saved->snapshot();
  const std::vector<uint8_t> bytes = encode_board_state(state);

  auto fresh = prepare(options());
  fresh->restore(decode_board_state(bytes, "test"));
  EXPECT_EQ(encode_board_state(fresh->snapshot()), bytes) << "saved, loaded and saved again differs";
  expect_same_ending(finish(*fresh), uninterrupted());

  expect_same_ending(finish(*saved), uninterrupted());
  saved->restore(state);
  expect_same_ending(finish(*saved), uninterrupted());
}

INSTANTIATE_TEST_SUITE_P(
    Points, SnapshotExactness,
    ::testing::Values(SavePoint{"inside SystemClock_Config", "SystemClock_Config", 3000},
                      SavePoint{"during a USB wait the board skips", "HAL_HCD_Init", 2'000'000},
                      // Inside the transform only its tick ends a slice: the pause finds the tick's handler entered.
                      SavePoint{"in the middle of arm_cfft_f32", "arm_cfft_f32", 20'000, true},
                      SavePoint{"inside an interrupt handler", "TIM6_DAC_IRQHandler", 0, true},
                      SavePoint{"at idle", std::nullopt, -200'000}),
    [](const ::testing::TestParamInfo<SavePoint>& info) {
      std::string name;
      for (const char c : std::string(info.param.name)) {
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
      }
      return name;
    });

// A run paused at a function's entry while the ticks run, and continued, ends exactly as the run that never
// paused: the pause moves no tick to another instruction, so not even the dead stack below a tick's frame differs.
class PausedAtAFunction : public ::testing::TestWithParam<const char*> {};

TEST_P(PausedAtAFunction, EndsAsTheRunWithoutThePause) {
  auto run = prepare(options());
  ASSERT_FALSE(run->run_until(RunPause{.function = GetParam()}).has_value()) << "the run never reached " << GetParam();
  ASSERT_TRUE(run->machine().exceptions().enabled(exception_number::first_irq + 54))  // TIM6_DAC
      << "no tick runs at " << GetParam();
  expect_same_ending(finish(*run), uninterrupted());
}

INSTANTIATE_TEST_SUITE_P(Functions, PausedAtAFunction, ::testing::Values("Fft_init", "MX_FMC_Init"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The tests that give options acting at main start from the board saved at main, and those that set what only
// the self-test reads start from the board saved at Fft_init: each such run reports exactly what the run from
// reset with the same options reports (its spectrum included), and the whole board ends alike too.
struct RestoredStart {
  const char* name;
  bool at_main;  // main_state(), else bring_up_state()
  std::vector<Assignment> sets;
  std::vector<std::string> raises;
};

void PrintTo(const RestoredStart& start, std::ostream* out) {
  *out << start.name;
}

class RestoredStartTest : public ::testing::TestWithParam<RestoredStart> {};

TEST_P(RestoredStartTest, EndsAsTheRunFromResetWithTheSameOptions) {
  const RestoredStart& start = GetParam();
  RunOptions options;
  options.spectrum = true;
  options.sets = start.sets;
  options.raises = start.raises;
  auto from_reset = prepare(options);
  const Ending expected = finish(*from_reset);
  auto restored = start.at_main ? prepare_at_main(options) : prepare_after_bring_up(options);
  expect_same_ending(finish(*restored), expected);
}

INSTANTIATE_TEST_SUITE_P(Starts, RestoredStartTest,
                         ::testing::Values(RestoredStart{"SetAtMain", true, {{"refIndex", 214}}, {}},
                                           RestoredStart{"RaiseAtMain", true, {}, {"NMI"}},
                                           RestoredStart{"ReferenceBinAtFftInit", false, {{"refIndex", 214}}, {}},
                                           RestoredStart{"DirectionAtFftInit", false, {{"ifftFlag", 1}}, {}},
                                           RestoredStart{"OrderingAtFftInit", false, {{"doBitReverse", 0}}, {}}),
                         [](const ::testing::TestParamInfo<RestoredStart>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vboard::testing
