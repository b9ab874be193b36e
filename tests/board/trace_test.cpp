// The flight recorder on the real image: calls traced by pattern with their nesting and cost, register accesses
// with the function that made them and the fields they changed.

#include <gtest/gtest.h>

#include <algorithm>

#include "base/error.hpp"
#include "board_run.hpp"

namespace vboard::testing {
namespace {

TraceOptions calls(std::vector<std::string> patterns) {
  TraceOptions trace;
  trace.calls = std::move(patterns);
  return trace;
}

TraceOptions mmio(std::vector<std::string> peripherals) {
  TraceOptions trace;
  trace.mmio = true;
  trace.mmio_peripherals = std::move(peripherals);
  return trace;
}

RunReport traced_boot(TraceOptions trace, RunOptions options = {}) {
  options.trace = std::move(trace);
  options.time_limit_ms = 2000;  // the whole boot, USB waits included, with room
  return boot(std::move(options));
}

std::vector<const CallTraceEntry*> calls_of(const TraceLog& log, const std::string& function) {
  std::vector<const CallTraceEntry*> found;
  for (const auto& call : log.calls) {
    if (call.function == function) {
      found.push_back(&call);
    }
  }
  return found;
}

TEST(FlightRecorder, CallsMatchingAPatternAreEnteredAndLeftOnceEachInOrderWithTheirCost) {
  const RunReport report = traced_boot(calls({"SystemClock_Config", "MX_*_Init"}));
  EXPECT_EQ(report.outcome, "idle") << "tracing changes nothing the firmware sees";
  ASSERT_TRUE(report.trace);
  const auto clock = calls_of(*report.trace, "SystemClock_Config");
  const auto gpio = calls_of(*report.trace, "MX_GPIO_Init");
  ASSERT_EQ(clock.size(), 2U);
  ASSERT_EQ(gpio.size(), 2U);
  EXPECT_TRUE(clock[0]->entry);
  EXPECT_FALSE(clock[1]->entry);
  EXPECT_LT(clock[1]->instructions, gpio[0]->instructions) << "SystemClock_Config returns before MX_GPIO_Init starts";
  EXPECT_EQ(gpio[1]->call_instructions, gpio[1]->instructions - gpio[0]->instructions);
  EXPECT_EQ(gpio[1]->duration, gpio[1]->time - gpio[0]->time);
  EXPECT_GT(gpio[1]->duration, 0U);
}

TEST(FlightRecorder, NestedTracedCallsShowTheirDepth) {
  const RunReport report = traced_boot(calls({"SystemClock_Config", "HAL_RCC_OscConfig"}));
  ASSERT_TRUE(report.trace);
  const auto osc = calls_of(*report.trace, "HAL_RCC_OscConfig");
  ASSERT_EQ(osc.size(), 2U);
  EXPECT_EQ(osc[0]->depth, 1U);
  EXPECT_EQ(osc[1]->depth, 1U);
}

TEST(FlightRecorder, AFunctionThatNeverReturnsIsEnteredOnceAndNeverLeft) {
  RunOptions options;
  options.faults = {"no-hse"};
  const RunReport report = traced_boot(calls({"_Error_Handler"}), options);
  ASSERT_EQ(report.outcome, "error_handler");
  const auto stops = calls_of(*report.trace, "_Error_Handler");
  ASSERT_EQ(stops.size(), 1U) << "its branch to itself is a spin, not new calls";
  EXPECT_TRUE(stops[0]->entry);
}

TEST(FlightRecorder, AnInterruptHandlerIsLeftWhereItInterrupted) {
  const RunReport report = traced_boot(calls({"TIM6_DAC_IRQHandler"}));
  const auto ticks = calls_of(*report.trace, "TIM6_DAC_IRQHandler");
  ASSERT_GE(ticks.size(), 10U) << "a tick every millisecond of the boot";
  for (size_t i = 0; i + 1 < ticks.size(); i += 2) {
    EXPECT_TRUE(ticks[i]->entry) << i;
    EXPECT_FALSE(ticks[i + 1]->entry) << i;
  }
}

TEST(FlightRecorder, ARegisterWriteNamesItsFunctionRegisterAndChangedFields) {
  const RunReport report = traced_boot(mmio({"RCC"}));
  ASSERT_TRUE(report.trace);
  const auto& accesses = report.trace->mmio;
  ASSERT_FALSE(accesses.empty());
  EXPECT_TRUE(
      std::all_of(accesses.begin(), accesses.end(), [](const MmioTraceEntry& e) { return e.peripheral == "RCC"; }));
  const auto pll_on = std::find_if(accesses.begin(), accesses.end(), [](const MmioTraceEntry& e) {
    return e.write && e.register_name == "CR" &&
           std::find(e.changed.begin(), e.changed.end(), "PLLON 0->1") != e.changed.end();
  });
  ASSERT_NE(pll_on, accesses.end());
  EXPECT_EQ(pll_on->function, "HAL_RCC_OscConfig");
  const auto pll_config = std::find_if(accesses.begin(), accesses.end(), [](const MmioTraceEntry& e) {
    return e.write && e.register_name == "PLLCFGR" &&
           std::find(e.changed.begin(), e.changed.end(), "PLLN 192->400") != e.changed.end();
  });
  ASSERT_NE(pll_config, accesses.end());
  EXPECT_LT(pll_config, pll_on) << "the PLL is configured before it is switched on";
}

// Every field the firmware changes has its reference-manual name in the model's table: a change shown by bit
// number ("bit 4 0->1") names a field no table has.
TEST(FlightRecorder, EveryChangeTheFirmwareMakesNamesItsField) {
  const RunReport report = traced_boot(mmio({}));
  ASSERT_TRUE(report.trace);
  size_t changes = 0;
  for (const auto& access : report.trace->mmio) {
    for (const auto& change : access.changed) {
      ++changes;
      EXPECT_NE(change.rfind("bit", 0), 0U)
          << access.peripheral << "." << access.register_name << " " << change << " in " << access.function;
    }
  }
  EXPECT_GT(changes, 1000U) << "the bring-up changes fields of every peripheral it configures";
}

// SystemInit's RCC accesses sit in one instruction block: each carries its own instruction's count and time.
TEST(FlightRecorder, AccessesInOneBlockCarryTheirOwnInstructionCountAndTime) {
  const RunReport report = traced_boot(mmio({"RCC"}));
  ASSERT_TRUE(report.trace);
  std::vector<const MmioTraceEntry*> init;
  for (const auto& access : report.trace->mmio) {
    if (access.function == "SystemInit") {
      init.push_back(&access);
    }
  }
  ASSERT_GE(init.size(), 5U);
  for (size_t i = 1; i < init.size(); ++i) {
    EXPECT_GT(init[i]->instructions, init[i - 1]->instructions) << i;
    EXPECT_GT(init[i]->time, init[i - 1]->time) << i;
    EXPECT_GT(init[i]->pc, init[i - 1]->pc) << i;
  }
}

TEST(FlightRecorder, DebuggerWritesAreNotTheFirmwares) {
  RunOptions options;
  options.sets = {{"0x40023830", 0x7FF}};  // AHB1ENR, written at main's entry
  const RunReport report = traced_boot(mmio({"RCC"}), options);
  for (const auto& access : report.trace->mmio) {
    EXPECT_FALSE(access.write && access.register_name == "AHB1ENR" && access.function == "main") << access.function;
    EXPECT_NE(access.function, "?") << "a write at " << access.pc;
  }
}

// Every function traced: the reset handler is entered with LR at its reset value and a stack at the top of
// SRAM, so it has no frame to return to and is never left.
TEST(FlightRecorder, TracingEveryFunctionFromResetEndsAsTheUntracedRun) {
  const RunReport report = traced_boot(calls({"*"}));
  EXPECT_EQ(report.outcome, "idle");
  ASSERT_TRUE(report.trace);
  ASSERT_FALSE(report.trace->calls.empty());
  EXPECT_EQ(report.trace->calls.front().function, "Reset_Handler");
  EXPECT_TRUE(report.trace->calls.front().entry);
  EXPECT_TRUE(calls_of(*report.trace, "Reset_Handler").size() == 1U) << "entered, never left";
}

// Both kinds stop at their limits, in memory and in the text written as the run goes, and count the rest; the
// bring-up timeline, followed apart, stays whole however full the user's trace is.
TEST(FlightRecorder, ATraceKeepsAndWritesUpToItsLimitsAndCountsTheRest) {
  TraceOptions trace = calls({"*"});
  trace.mmio = true;
  trace.limits = TraceLimits{.kept = 40, .written = 60};
  RunOptions options;
  options.timeline = true;
  size_t call_lines = 0;
  size_t access_lines = 0;
  options.trace_text = [&](std::string_view line) {
    // "[time] #count 0xPC function: ..." is a register access, "[time] #count   -> function" a call event.
    const size_t count = line.find("] #") + 3;
    const size_t after = line.find(' ', count);
    ++(line.substr(after, 3) == " 0x" ? access_lines : call_lines);
  };
  options.trace = std::move(trace);
  options.time_limit_ms = 2000;
  auto run = prepare(std::move(options));
  const RunReport report = run->run();
  ASSERT_EQ(report.outcome, "idle");
  ASSERT_TRUE(report.trace);
  EXPECT_EQ(report.trace->calls.size(), 40U);
  EXPECT_EQ(report.trace->mmio.size(), 40U);
  EXPECT_GT(report.trace->calls_dropped, 1000U);
  EXPECT_GT(report.trace->mmio_dropped, 1000U);
  EXPECT_EQ(call_lines, 60U);
  EXPECT_EQ(access_lines, 60U);
  const std::string unwritten = run->trace_unwritten();
  EXPECT_NE(unwritten.find("trace: " + std::to_string(report.trace->calls_dropped - 20) +
                           " call events beyond the first 60 not written"),
            std::string::npos)
      << unwritten;
  EXPECT_NE(unwritten.find("register accesses beyond the first 60 not written"), std::string::npos) << unwritten;
  ASSERT_EQ(report.timeline.size(), 26U);
  EXPECT_TRUE(std::all_of(report.timeline.begin(), report.timeline.end(),
                          [](const TimelineEntry& step) { return step.returned; }));
}

TEST(FlightRecorder, UnknownPeripheralsAndPatternsWithoutAMatchAreBadInput) {
  EXPECT_THROW(traced_boot(mmio({"NOPE"})), BadInput);
  EXPECT_THROW(traced_boot(calls({"no_such_function*"})), BadInput);
}

}  // namespace
}  // namespace vboard::testing
