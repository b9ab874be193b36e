// SysTick and the basic timer counting in virtual time, from the clock the RCC model computes.

#include <gtest/gtest.h>

#include "board/machine.hpp"

namespace vboard::testing {
namespace {

using namespace exception_number;

constexpr Picoseconds us = 1'000'000;
// Time passes in whole core cycles: one cycle of the 16 MHz HSI is the smallest step before an event.
constexpr Picoseconds hclk_cycle = 62'500;
constexpr uint32_t syst_csr = 0xE000E010;
constexpr uint32_t syst_rvr = 0xE000E014;
constexpr uint32_t syst_cvr = 0xE000E018;
constexpr uint32_t rcc_cfgr = 0x40023808;
constexpr uint32_t rcc_apb1enr = 0x40023840;
constexpr uint32_t tim6 = 0x40001000;
constexpr int tim6_exception = first_irq + 54;

class TimerModel : public ::testing::Test {
 protected:
  void write(uint32_t address, uint32_t value) { board.debug_write(address, 4, value); }
  uint32_t read(uint32_t address) { return board.debug_read(address, 4); }
  // Lets time pass to `at` after the start, running the events that fall due.
  void advance_to(Picoseconds at) {
    if (start + at > board.now()) {
      board.idle_until(start + at);
    }
  }

  Machine board;
  Picoseconds start = 0;
};

struct SysTickCase {
  uint32_t csr;  // ENABLE, TICKINT and CLKSOURCE
  Picoseconds period;
};

class SysTickPeriod : public TimerModel, public ::testing::WithParamInterface<SysTickCase> {};

// RELOAD 999 on the 16 MHz HSI: 1000 clocks per wrap, 62.5 us from HCLK, eight times that from HCLK / 8.
TEST_P(SysTickPeriod, WrapsEveryReloadPlusOneClocks) {
  write(syst_rvr, 999);
  write(syst_cvr, 0);
  write(syst_csr, GetParam().csr);
  start = board.now();
  const Picoseconds period = GetParam().period;
  advance_to(period - hclk_cycle);
  EXPECT_FALSE(board.exceptions().pending(systick));
  EXPECT_EQ(board.debug_read(syst_csr, 4) & (1U << 16), 0U);
  advance_to(period);
  EXPECT_TRUE(board.exceptions().pending(systick));
  advance_to(period + period / 2);
  EXPECT_NEAR(static_cast<double>(read(syst_cvr)), 500.0, 1.0) << "counting down through the second period";
  board.exceptions().set_pending(systick, false);
  advance_to(2 * period);
  EXPECT_TRUE(board.exceptions().pending(systick)) << "the second wrap, RELOAD + 1 clocks after the first";
}

INSTANTIATE_TEST_SUITE_P(ClockSource, SysTickPeriod,
                         ::testing::Values(SysTickCase{0x7, 62'500'000}, SysTickCase{0x3, 8 * 62'500'000}));

TEST_F(TimerModel, SysTickCountFlagClearsOnReadAndWithoutTickintNothingPends) {
  write(syst_rvr, 15);
  write(syst_cvr, 0);
  write(syst_csr, 0x5);  // enabled, HCLK, no interrupt
  start = board.now();
  advance_to(2 * us);
  EXPECT_FALSE(board.exceptions().pending(systick));
  EXPECT_NE(board.bus().read(syst_csr, 4) & (1U << 16), 0U) << "COUNTFLAG after a wrap";
  EXPECT_EQ(board.bus().read(syst_csr, 4) & (1U << 16), 0U) << "cleared by the read before";
}

struct TimerCase {
  const char* name;
  uint32_t ppre1;      // RCC CFGR PPRE1 field
  Picoseconds period;  // PSC 15, ARR 999
};

class BasicTimerPeriod : public TimerModel, public ::testing::WithParamInterface<TimerCase> {};

// The timer clock is PCLK1 when the APB1 divider is 1 and twice PCLK1 otherwise.
TEST_P(BasicTimerPeriod, UpdatesEveryPeriodOfTheApb1TimerClock) {
  write(rcc_cfgr, GetParam().ppre1 << 10);
  write(rcc_apb1enr, 1U << 4);
  write(tim6 + 0x28, 15);   // PSC
  write(tim6 + 0x2C, 999);  // ARR
  write(tim6 + 0x14, 1);    // EGR UG: the prescaler takes effect
  write(tim6 + 0x10, 0);    // SR: UIF off
  write(tim6 + 0x0C, 1);    // DIER UIE
  board.exceptions().set_enabled(tim6_exception, true);
  write(tim6 + 0x00, 1);  // CR1 CEN
  start = board.now();
  const Picoseconds period = GetParam().period;
  advance_to(period - hclk_cycle);
  EXPECT_EQ(read(tim6 + 0x10) & 1U, 0U);
  EXPECT_FALSE(board.exceptions().pending(tim6_exception));
  advance_to(period);
  EXPECT_EQ(read(tim6 + 0x10) & 1U, 1U) << "UIF";
  EXPECT_TRUE(board.exceptions().pending(tim6_exception));
  write(tim6 + 0x10, ~1U);  // rc_w0
  EXPECT_EQ(read(tim6 + 0x10) & 1U, 0U);
  advance_to(period + period / 2);
  EXPECT_NEAR(static_cast<double>(read(tim6 + 0x24)), 500.0, 1.0) << "CNT halfway through the next period";
}

INSTANTIATE_TEST_SUITE_P(Apb1Divider, BasicTimerPeriod,
                         ::testing::Values(TimerCase{"Div1", 0, 1'000 * us},    // 16 MHz: 1 MHz count, 1 ms
                                           TimerCase{"Div2", 4, 1'000 * us},    // 8 MHz PCLK1, x2: 16 MHz
                                           TimerCase{"Div4", 5, 2'000 * us},    // 4 MHz PCLK1, x2: 8 MHz
                                           TimerCase{"Div16", 7, 8'000 * us}),  // 1 MHz PCLK1, x2: 2 MHz
                         [](const auto& info) { return std::string(info.param.name); });

// With UDIS set, UG restarts the counter and the prescaler but loads no preload (TIMx_CR1 UDIS): the
// prescaler of the last update event stays in force.
TEST_F(TimerModel, UgWithUpdatesDisabledRestartsTheCounterButKeepsTheShadowPrescaler) {
  write(rcc_apb1enr, 1U << 4);
  write(tim6 + 0x28, 15);  // PSC: 1 MHz counting from the 16 MHz timer clock
  write(tim6 + 0x14, 1);   // EGR UG: the prescaler takes effect
  write(tim6 + 0x00, 1);   // CR1 CEN
  start = board.now();
  advance_to(300 * us);
  write(tim6 + 0x28, 0);    // PSC preload: would count at 16 MHz after the next update event
  write(tim6 + 0x00, 0x3);  // CR1 CEN | UDIS
  write(tim6 + 0x10, 0);    // SR: UIF off
  write(tim6 + 0x14, 1);    // EGR UG: no update event, only a restart
  start = board.now();
  advance_to(100 * us);
  EXPECT_NEAR(static_cast<double>(read(tim6 + 0x24)), 100.0, 1.0) << "restarted from 0, still at 1 MHz";
  EXPECT_EQ(read(tim6 + 0x10) & 1U, 0U) << "no UIF without an update event";
}

TEST_F(TimerModel, ATimerClockChangeRetimesTheCounterFromThatMoment) {
  write(rcc_apb1enr, 1U << 4);
  write(tim6 + 0x28, 15);
  write(tim6 + 0x2C, 999);
  write(tim6 + 0x14, 1);
  write(tim6 + 0x10, 0);
  write(tim6 + 0x00, 1);
  start = board.now();
  advance_to(500 * us);       // halfway at 1 MHz counting
  write(rcc_cfgr, 5U << 10);  // APB1 / 4: the counter now advances at 0.5 MHz
  advance_to(500 * us + 1'000 * us - hclk_cycle);
  EXPECT_EQ(read(tim6 + 0x10) & 1U, 0U);
  advance_to(500 * us + 1'000 * us);
  EXPECT_EQ(read(tim6 + 0x10) & 1U, 1U) << "the remaining 500 counts took 1 ms";
}

}  // namespace
}  // namespace vboard::testing
