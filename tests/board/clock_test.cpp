// The run-time core and the clock tree on the real image: the 200 MHz figures, the time base before and after
// the clock configuration, the interrupt priorities, and every failure path of the clock bring-up.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "board_run.hpp"

namespace vboard::testing {
namespace {

constexpr uint32_t nvic_iser1 = 0xE000E104;
constexpr uint32_t nvic_icer1 = 0xE000E184;
constexpr uint32_t scb_cfsr = 0xE000ED28;
constexpr uint32_t scb_hfsr = 0xE000ED2C;

std::optional<uint64_t> clock_hz(const RunReport& report, const std::string& name) {
  for (const auto& [entry, hz] : report.clocks) {
    if (entry == name) {
      return hz;
    }
  }
  return std::nullopt;
}

std::string function_at(uint32_t pc) {
  const auto function = firmware().symbols.function_at(pc);
  return function ? function->demangled : "?";
}

// One boot serves the checks of the state the bring-up leaves; the tests that run on from it come last.
class AfterBringUp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    run_ = prepare_after_bring_up();
    report_ = std::make_unique<RunReport>(run_->run());
  }
  static void TearDownTestSuite() {
    report_.reset();
    run_.reset();
  }
  static inline std::unique_ptr<FirmwareRun> run_;
  static inline std::unique_ptr<RunReport> report_;
};

TEST_F(AfterBringUp, ReachesIdleAt200MHzWithTheBusAndFlashSettings) {
  ASSERT_EQ(report_->outcome, "idle");
  EXPECT_EQ(run_->read_value("SystemCoreClock"), 200'000'000U);
  EXPECT_EQ(report_->sysclk_source, "PLL");
  EXPECT_EQ(clock_hz(*report_, "HCLK"), 200'000'000U);
  EXPECT_EQ(clock_hz(*report_, "PCLK1"), 50'000'000U);
  EXPECT_EQ(clock_hz(*report_, "PCLK2"), 100'000'000U);
  EXPECT_EQ(clock_hz(*report_, "APB1 timers"), 100'000'000U);
  EXPECT_EQ(clock_hz(*report_, "APB2 timers"), 200'000'000U);
  EXPECT_EQ(run_->read_value("0x40023C00") & 0xFU, 6U) << "FLASH ACR LATENCY";
  EXPECT_EQ(report_->voltage_scale, 1);
  EXPECT_TRUE(report_->overdrive);
  EXPECT_TRUE(report_->guest_errors.empty()) << report_->guest_errors.front().message;
}

// The image holds the queries the firmware calls (HAL_RCC_GetPCLK2Freq arrives with the first APB2 user).
TEST_F(AfterBringUp, TheHalQueriesAgreeWithTheModel) {
  Machine& machine = run_->machine();
  EXPECT_EQ(call_on_board(machine, "HAL_RCC_GetHCLKFreq"), 200'000'000U);
  EXPECT_EQ(call_on_board(machine, "HAL_RCC_GetPCLK1Freq"), 50'000'000U);
}

TEST_F(AfterBringUp, KernelClocksAreTheOnesThePeripheralsAssume) {
  struct Expected {
    const char* clock;
    uint64_t hz;
  };
  const std::vector<Expected> table{
      {"PLL Q", 44'444'444},         // divider 9: feeds nothing
      {"CLK48 kernel", 48'000'000},  // from PLLSAI P, not from the main PLL's Q
      {"SDMMC1 kernel", 48'000'000},  {"SAI2 kernel", 192'000'000},   {"LTDC kernel", 9'600'000},
      {"SPDIFRX kernel", 16'666'666}, {"USART1 kernel", 100'000'000}, {"USART6 kernel", 100'000'000},
      {"I2C1 kernel", 50'000'000},    {"I2C3 kernel", 50'000'000},    {"RTC kernel", 32'000},
  };
  for (const auto& expected : table) {
    EXPECT_EQ(clock_hz(*report_, expected.clock), expected.hz) << expected.clock;
  }
  EXPECT_EQ(report_->rtc_source, "LSI");
}

TEST_F(AfterBringUp, SysTickCountsHclkEveryMillisecondAtPriorityZero) {
  EXPECT_EQ(run_->read_value("0xE000E014"), 199'999U) << "SYST_RVR";
  EXPECT_EQ(run_->read_value("0xE000E010") & 7U, 7U) << "SYST_CSR: ENABLE, TICKINT, CLKSOURCE = HCLK";
}

TEST_F(AfterBringUp, TheTickRunsAtOneMillisecond) {
  ASSERT_TRUE(report_->tick_period_ns.has_value());
  EXPECT_EQ(*report_->tick_period_ns, 1'000'000U);
}

// Every line of the priority table: number, whether it is enabled, all at preemption 0, sub-priority 0.
TEST_F(AfterBringUp, EveryPrioritisedLineAsTheNvicAndScbHoldIt) {
  EXPECT_EQ((run_->read_value("0xE000ED0C") >> 8) & 7U, 3U) << "AIRCR PRIGROUP";
  struct Line {
    int irqn;
    bool enabled;
    const char* handler;
  };
  const std::vector<Line> table{
      {-12, false, "Default_Handler"}, {-11, false, "Default_Handler"},   {-10, false, "Default_Handler"},
      {-5, true, "SVC_Handler"},       {-4, false, "Default_Handler"},    {-2, true, "PendSV_Handler"},
      {-1, true, "SysTick_Handler"},   {54, true, "TIM6_DAC_IRQHandler"}, {67, true, "OTG_FS_IRQHandler"},
      {77, true, "OTG_HS_IRQHandler"}, {88, true, "LTDC_IRQHandler"},     {90, true, "DMA2D_IRQHandler"},
  };
  ASSERT_EQ(report_->interrupts.size(), table.size()) << "no other device line is enabled";
  for (size_t i = 0; i < table.size(); ++i) {
    const InterruptLine& line = report_->interrupts[i];
    EXPECT_EQ(line.number, table[i].irqn);
    EXPECT_EQ(line.enabled, table[i].enabled) << line.number;
    EXPECT_EQ(line.handler, table[i].handler) << line.number;
    EXPECT_EQ(line.preemption, 0) << line.number;
    EXPECT_EQ(line.sub, 0) << line.number;
  }
}

// The SysTick handler does no work of the system's own: the data and zero-initialised data (handles, uwTick,
// the self-test's variables) are the same before and after it runs. TIM6 is masked for the measurement, so
// that only SysTick runs.
TEST_F(AfterBringUp, ASysTickInterruptChangesNoRam) {
  Machine& machine = run_->machine();
  const uint32_t idle = machine.pc();
  machine.debug_write(nvic_icer1, 4, 1U << (54 - 32));
  const uint32_t begin = symbol_address("_sdata");
  const uint32_t end = symbol_address("_ebss");
  const auto snapshot = [&] {
    std::vector<uint8_t> bytes(end - begin);
    machine.engine().read_memory(begin, bytes);
    return bytes;
  };
  machine.add_breakpoint(symbol_address("SysTick_Handler"));
  ASSERT_EQ(run_to_breakpoint(machine, idle).kind, StopKind::breakpoint);
  machine.remove_breakpoint(symbol_address("SysTick_Handler"));
  const auto before = snapshot();
  machine.add_breakpoint(idle);
  ASSERT_EQ(run_to_breakpoint(machine, idle).kind, StopKind::breakpoint);
  machine.remove_breakpoint(idle);
  EXPECT_EQ(machine.engine().reg(UC_ARM_REG_IPSR), 0U);
  EXPECT_TRUE(snapshot() == before);
  machine.debug_write(nvic_iser1, 4, 1U << (54 - 32));  // TIM6 back on for the tests after this one
}

// A usage fault with UsageFault disabled (as the system leaves it) escalates: hard fault, Default_Handler.
TEST(Faults, AUsageFaultEndsInDefaultHandlerThroughTheHardFault) {
  auto run = prepare_after_bring_up();
  ASSERT_EQ(run->run().outcome, "idle");
  Machine& machine = run->machine();
  const uint32_t scratch = 0x2004F000;  // below the stack, above everything the image uses
  machine.engine().write_memory(scratch, std::vector<uint8_t>{0x00, 0xDE});  // udf #0
  machine.engine().set_reg(UC_ARM_REG_PC, scratch);
  const StopInfo stop = run_to_breakpoint(machine, machine.pc());
  ASSERT_EQ(stop.kind, StopKind::spin);
  EXPECT_EQ(function_at(stop.pc), "Default_Handler");
  EXPECT_EQ(machine.engine().reg(UC_ARM_REG_IPSR), 3U) << "the hard fault is the active exception";
  EXPECT_NE(machine.debug_read(scb_hfsr, 4) & (1U << 30), 0U) << "HFSR FORCED";
  EXPECT_NE(machine.debug_read(scb_cfsr, 4) & (1U << 16), 0U) << "CFSR UNDEFINSTR";
}

// Until HAL_RCC_ClockConfig re-derives it, the tick runs at 2 ms: without a crystal the HSE wait of 100 ticks
// takes 200 ms, the core stays on HSI and the tick keeps counting in _Error_Handler.
TEST(ClockFaults, WithoutCrystalTheHseWaitTimesOutOnTheTwoMillisecondTick) {
  RunOptions at_stop;
  at_stop.faults = {"no-hse"};
  at_stop.until = "_Error_Handler";
  auto run = prepare(at_stop);
  const RunReport report = run->run();
  ASSERT_EQ(report.outcome, "until");
  ASSERT_TRUE(report.tick_period_ns.has_value());
  EXPECT_EQ(*report.tick_period_ns, 2'000'000U);
  const uint32_t ticks = run->read_value("uwTick");
  EXPECT_GE(ticks, 101U) << "HSE_STARTUP_TIMEOUT is 100 ticks, and more than that must pass";
  EXPECT_LE(ticks, 102U);
  EXPECT_NEAR(static_cast<double>(report.sim_time_us), 2000.0 * ticks, 2000.0);
  EXPECT_EQ(report.sysclk_source, "HSI");
  EXPECT_EQ(clock_hz(report, "HCLK"), 16'000'000U);
  EXPECT_EQ(run->read_value("SystemCoreClock"), 16'000'000U);
}

TEST(ClockFaults, TheTickKeepsCountingInErrorHandler) {
  const auto ticks_after = [](uint64_t observe_us) {
    RunOptions options;
    options.faults = {"no-hse"};
    options.observe_us = observe_us;
    auto run = prepare(options);
    EXPECT_EQ(run->run().outcome, "error_handler");
    return run->read_value("uwTick");
  };
  const uint32_t short_stay = ticks_after(5'000);
  const uint32_t long_stay = ticks_after(25'000);
  EXPECT_EQ(long_stay - short_stay, 10U) << "20 ms more in _Error_Handler at a 2 ms tick";
}

struct FaultCase {
  const char* name;
  std::vector<std::string> faults;
  std::vector<std::string> calls;
  uint32_t gives_up_at_tick;  // uwTick when _Error_Handler is entered: the wait's start plus its time-out
};

// What the bring-up before the clock configuration switches on (HAL_Init's MSP: SYSCFG and PWR; the TIM6 time
// base); everything after it must find its clock still off when the clock configuration fails.
struct EnableRegister {
  const char* name;
  uint32_t address;
  uint32_t value;
};
const std::vector<EnableRegister> enables_before_the_clock_configuration{
    {"AHB1ENR", 0x40023830, 0x00100000},  // DTCMRAMEN, on from reset; no GPIO port
    {"AHB2ENR", 0x40023834, 0},
    {"AHB3ENR", 0x40023838, 0},
    {"APB1ENR", 0x40023840, (1U << 28) | (1U << 4)},  // PWR, TIM6
    {"APB2ENR", 0x40023844, 1U << 14},                // SYSCFG
};

class ClockBringUpFailure : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ClockBringUpFailure, EndsInErrorHandler) {
  RunOptions options;
  options.faults = GetParam().faults;
  options.calls = GetParam().calls;
  auto run = prepare(options);
  const RunReport report = run->run();
  EXPECT_EQ(report.outcome, "error_handler");
  EXPECT_EQ(report.spin_symbol, "_Error_Handler");
  EXPECT_EQ(report.test_index, GetParam().calls.empty() ? 0U : 213U) << "the self-test runs only after bring-up";
  if (GetParam().calls.empty()) {
    for (const auto& enable : enables_before_the_clock_configuration) {
      EXPECT_EQ(run->machine().debug_read(enable.address, 4), enable.value) << enable.name;
    }
  }
}

// A wait gives up after its time-out, not sooner and not later: the tick count when _Error_Handler is entered.
class ClockWaitTimeOut : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ClockWaitTimeOut, GivesUpWhenTheWaitTimesOut) {
  RunOptions options;
  options.faults = GetParam().faults;
  options.until = "_Error_Handler";
  auto run = prepare(options);
  ASSERT_EQ(run->run().outcome, "until");
  EXPECT_EQ(run->read_value("uwTick"), GetParam().gives_up_at_tick);
}

const std::vector<FaultCase> wait_faults{
    FaultCase{"NoCrystal", {"no-hse"}, {}, 101},  // HSE_STARTUP_TIMEOUT: 100 ticks
    FaultCase{"NoLsi", {"no-lsi"}, {}, 4},        // LSI_TIMEOUT_VALUE: 2 ticks
    FaultCase{"PllNeverLocks", {"pll-no-lock"}, {}, 4},
    FaultCase{"OverDriveNeverReady", {"overdrive-stuck"}, {}, 1002},  // PWR_OVERDRIVE_TIMEOUT_VALUE: 2 s
};

std::vector<FaultCase> bring_up_failures() {
  auto cases = wait_faults;
  // The main PLL drives the system clock, so the HAL refuses to reprogram it.
  cases.push_back(FaultCase{"SecondSystemClockConfig", {}, {"SystemClock_Config"}, 0});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockBringUpFailure, ::testing::ValuesIn(bring_up_failures()),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Cases, ClockWaitTimeOut, ::testing::ValuesIn(wait_faults),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadOption {
  const char* name;
  const char* fault;
  const char* backup_rtc;
  const char* call;
};

class BoardOptions : public ::testing::TestWithParam<BadOption> {};

TEST_P(BoardOptions, AnUnknownValueIsBadInput) {
  RunOptions options;
  if (GetParam().fault != nullptr) {
    options.faults = {GetParam().fault};
  }
  if (GetParam().backup_rtc != nullptr) {
    options.backup_rtc = GetParam().backup_rtc;
  }
  if (GetParam().call != nullptr) {
    options.calls = {GetParam().call};
  }
  EXPECT_THROW(prepare(options), BadInput);
}

INSTANTIATE_TEST_SUITE_P(Unknown, BoardOptions,
                         ::testing::Values(BadOption{"Fault", "no-crystal", nullptr, nullptr},
                                           BadOption{"BackupRtc", nullptr, "lsx", nullptr},
                                           BadOption{"CallTarget", nullptr, nullptr, "NoSuchFunction"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BackupCase {
  const char* held;
  unsigned resets;
};

class BackupDomain : public ::testing::TestWithParam<BackupCase> {};

// The backup domain is reset before LSI is selected only when it holds another RTC source.
TEST_P(BackupDomain, ResetOnlyWhenItHoldsAnotherRtcSource) {
  RunOptions options;
  options.backup_rtc = GetParam().held;
  auto run = prepare(options);
  const RunReport report = run->run();
  ASSERT_EQ(report.outcome, "idle");
  EXPECT_EQ(run->machine().rcc().backup_domain_resets(), GetParam().resets);
  EXPECT_EQ(report.rtc_source, "LSI");
  EXPECT_NE(run->read_value("0x40007000") & (1U << 8), 0U) << "PWR CR1 DBP left on";
}

INSTANTIATE_TEST_SUITE_P(Held, BackupDomain,
                         ::testing::Values(BackupCase{"lse", 1}, BackupCase{"hse", 1}, BackupCase{"lsi", 0},
                                           BackupCase{"none", 0}),
                         [](const auto& info) { return std::string(info.param.held); });

// Only N and P of PLLI2S are programmed; Q and R keep what the register held before.
TEST(Plli2s, QAndRKeepTheirPreviousValues) {
  RunOptions options;
  const uint32_t preset = (192U << 6) | (7U << 24) | (5U << 28);
  options.sets = {Assignment{"0x40023884", preset}};
  auto run = prepare(options);
  ASSERT_EQ(run->run().outcome, "idle");
  const uint32_t plli2scfgr = run->read_value("0x40023884");
  EXPECT_EQ((plli2scfgr >> 24) & 0xFU, 7U) << "Q";
  EXPECT_EQ((plli2scfgr >> 28) & 0x7U, 5U) << "R";
  EXPECT_EQ((plli2scfgr >> 6) & 0x1FFU, 100U) << "N";
  EXPECT_EQ((plli2scfgr >> 16) & 0x3U, 2U) << "P code: /6";
}

}  // namespace
}  // namespace vboard::testing
