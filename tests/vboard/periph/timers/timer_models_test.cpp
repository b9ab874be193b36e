// SysTick and the timer family counting in virtual time, from the clock the RCC model computes; what each
// timer kind has; a PWM channel driving its pin.

#include <gtest/gtest.h>

#include <algorithm>

#include "board/machine.hpp"
#include "periph/gpio/gpio_fabric.hpp"
#include "periph/timers/timer.hpp"

// A namespace of the file's own: its register addresses and helpers do not meet the other sources' of its unity
// group (cmake/unity_build.cmake).
namespace vboard::testing::timer_models {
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

struct KindCase {
  const char* name;
  uint32_t base;
  uint32_t enable_register;
  uint32_t enable_bit;
  uint32_t arr_reset;  // 16- or 32-bit counter
  bool rcr;            // repetition counter
  bool ccr4;           // four channels
  bool bdtr;           // break and dead time
};

class TimerKinds : public TimerModel, public ::testing::WithParamInterface<KindCase> {};

// A register the timer lacks reads 0 whatever is written; one it has keeps the value.
TEST_P(TimerKinds, HaveTheRegistersOfTheirCapabilities) {
  const KindCase& c = GetParam();
  write(c.enable_register, 1U << c.enable_bit);
  EXPECT_EQ(read(c.base + 0x2C), c.arr_reset) << "ARR at reset";
  write(c.base + 0x30, 7);
  EXPECT_EQ(read(c.base + 0x30), c.rcr ? 7U : 0U) << "RCR";
  write(c.base + 0x40, 0x1234);
  EXPECT_EQ(read(c.base + 0x40), c.ccr4 ? 0x1234U : 0U) << "CCR4";
  write(c.base + 0x44, 0x2000);
  EXPECT_EQ(read(c.base + 0x44), c.bdtr ? 0x2000U : 0U) << "BDTR";
  write(c.base + 0x24, 0x12345);
  EXPECT_EQ(read(c.base + 0x24), 0x12345U & c.arr_reset) << "CNT width";
}

constexpr uint32_t rcc_apb2enr = 0x40023844;

INSTANTIATE_TEST_SUITE_P(Timers, TimerKinds,
                         ::testing::Values(KindCase{"TIM1", 0x40010000, rcc_apb2enr, 0, 0xFFFF, true, true, true},
                                           KindCase{"TIM2", 0x40000000, rcc_apb1enr, 0, 0xFFFFFFFF, false, true, false},
                                           KindCase{"TIM3", 0x40000400, rcc_apb1enr, 1, 0xFFFF, false, true, false},
                                           KindCase{"TIM5", 0x40000C00, rcc_apb1enr, 3, 0xFFFFFFFF, false, true, false},
                                           KindCase{"TIM6", 0x40001000, rcc_apb1enr, 4, 0xFFFF, false, false, false},
                                           KindCase{"TIM8", 0x40010400, rcc_apb2enr, 1, 0xFFFF, true, true, true},
                                           KindCase{"TIM12", 0x40001800, rcc_apb1enr, 6, 0xFFFF, false, false, false},
                                           KindCase{"TIM14", 0x40002000, rcc_apb1enr, 8, 0xFFFF, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr uint32_t tim1 = 0x40010000;
constexpr uint32_t tim2 = 0x40000000;
constexpr uint32_t tim3 = 0x40000400;

// TIM1 with RCR 2: the counter overflows every 1000 counts, the update event comes every third overflow.
TEST_F(TimerModel, RepetitionCounterSpacesTheUpdateEvents) {
  write(rcc_apb2enr, 1U << 0);
  write(tim1 + 0x28, 15);   // 1 MHz counting from the 16 MHz APB2 timer clock
  write(tim1 + 0x2C, 999);  // an overflow every 1 ms
  write(tim1 + 0x30, 2);    // RCR
  write(tim1 + 0x14, 1);    // UG: loads PSC and the repetition counter
  write(tim1 + 0x10, 0);
  write(tim1 + 0x00, 1);
  start = board.now();
  advance_to(2'000 * us + 500 * us);
  EXPECT_EQ(read(tim1 + 0x10) & 1U, 0U) << "two overflows, no update event yet";
  advance_to(3'000 * us);
  EXPECT_EQ(read(tim1 + 0x10) & 1U, 1U) << "the third overflow is the update event";
}

// TIM2 counting down from ARR: halfway through a period CNT is ARR / 2, and the underflow is the update.
TEST_F(TimerModel, DownCountingReloadsArrAtUnderflow) {
  write(rcc_apb1enr, 1U << 0);
  write(tim2 + 0x28, 15);
  write(tim2 + 0x2C, 99'999);  // beyond 16 bits: TIM2 is a 32-bit timer
  write(tim2 + 0x00, 0x10);    // DIR first: UG then restarts the counter from ARR
  write(tim2 + 0x14, 1);
  write(tim2 + 0x10, 0);
  write(tim2 + 0x00, 0x11);  // CEN | DIR
  start = board.now();
  advance_to(25'000 * us);
  EXPECT_NEAR(static_cast<double>(read(tim2 + 0x24)), 99'999.0 - 25'000.0, 1.0);
  advance_to(100'000 * us - hclk_cycle);
  EXPECT_EQ(read(tim2 + 0x10) & 1U, 0U);
  advance_to(100'000 * us);
  EXPECT_EQ(read(tim2 + 0x10) & 1U, 1U);
  EXPECT_NEAR(static_cast<double>(read(tim2 + 0x24)), 99'999.0, 1.0) << "reloaded from ARR";
}

// TIM3 channel 1 in PWM mode 1 on PB4 (AF2): 1 MHz counting, period 100 counts, compare 25: the pin is high for
// the first 25 us of each 100 us period, and only while the pin is in that alternate function.
TEST_F(TimerModel, PwmChannelDrivesItsPinInVirtualTime) {
  constexpr uint32_t gpiob = 0x40020400;
  write(0x40023830, 1U << 1);                   // RCC AHB1ENR GPIOBEN
  write(gpiob + 0x00, 0x00000280 | (2U << 8));  // MODER: PB4 alternate (PB3/PB4 debug pins keep theirs)
  write(gpiob + 0x20, 2U << 16);                // AFRL: PB4 AF2
  write(gpiob + 0x0C, 2U << 8);                 // PUPDR: PB4 pull-down, so an undriven pin reads 0
  write(rcc_apb1enr, 1U << 1);
  write(tim3 + 0x28, 15);
  write(tim3 + 0x2C, 99);
  write(tim3 + 0x34, 25);      // CCR1 (preloaded: takes effect at UG)
  write(tim3 + 0x18, 0x0068);  // CCMR1: OC1M PWM 1, OC1PE
  write(tim3 + 0x20, 0x0001);  // CCER: CC1E
  write(tim3 + 0x14, 1);       // UG
  const auto pb4 = [&] { return (read(gpiob + 0x10) >> 4) & 1U; };
  EXPECT_EQ(pb4(), 1U) << "CNT 0 < CCR1: active";
  write(tim3 + 0x00, 1);  // CEN
  start = board.now();
  advance_to(24 * us);
  EXPECT_EQ(pb4(), 1U);
  advance_to(26 * us);
  EXPECT_EQ(pb4(), 0U) << "CNT passed CCR1";
  advance_to(99 * us);
  EXPECT_EQ(pb4(), 0U);
  advance_to(101 * us);
  EXPECT_EQ(pb4(), 1U) << "the next period";
  advance_to(126 * us);
  EXPECT_EQ(pb4(), 0U);

  const auto* timer = dynamic_cast<const Timer*>(board.model("TIM3"));
  ASSERT_NE(timer, nullptr);
  const auto wave = timer->pwm(1);
  ASSERT_TRUE(wave.has_value());
  EXPECT_DOUBLE_EQ(wave->period_ns, 100'000.0);
  EXPECT_DOUBLE_EQ(wave->duty_percent, 25.0);

  write(tim3 + 0x20, 0x0003);  // CC1P: active low
  advance_to(130 * us);
  EXPECT_EQ(pb4(), 1U) << "inverted";
  write(gpiob + 0x20, 1U << 16);  // AF1 is not TIM3: the pin no longer shows the channel
  EXPECT_EQ(pb4(), 0U) << "undriven: its pull-down";
}

struct BlockedCase {
  const char* name;
  uint32_t cr1;           // ARPE or not, with CEN
  bool counts_after_arr;  // a new ARR ends the blocking at once (no preload) or waits for an update event
};

class BlockedCounter : public TimerModel, public ::testing::WithParamInterface<BlockedCase> {};

// TIM3 with the active ARR at 0 is blocked (TIMx_ARR): CNT stands still, no update event and no UIF come from
// counting, and the report names no PWM period. A new ARR without preload frees it at once; with ARPE it stays
// blocked, since only an update event loads the preload and counting makes none.
TEST_P(BlockedCounter, NullAutoReloadStopsTheCounter) {
  write(rcc_apb1enr, 1U << 1);
  write(tim3 + 0x28, 15);      // PSC: 1 MHz counting
  write(tim3 + 0x2C, 0);       // ARR 0
  write(tim3 + 0x18, 0x0068);  // CCMR1: OC1M PWM 1, OC1PE
  write(tim3 + 0x14, 1);       // UG: PSC, ARR and CCR1 take effect
  write(tim3 + 0x10, 0);       // SR: the UG's UIF off
  write(tim3 + 0x0C, 1);       // DIER UIE
  constexpr int tim3_exception = first_irq + 29;
  board.exceptions().set_enabled(tim3_exception, true);
  write(tim3 + 0x00, GetParam().cr1);
  start = board.now();
  advance_to(1'000 * us);
  EXPECT_EQ(read(tim3 + 0x24), 0U) << "CNT blocked";
  EXPECT_EQ(read(tim3 + 0x10) & 1U, 0U) << "no UIF from a blocked counter";
  EXPECT_FALSE(board.exceptions().pending(tim3_exception));
  const auto* timer = dynamic_cast<const Timer*>(board.model("TIM3"));
  ASSERT_NE(timer, nullptr);
  ASSERT_TRUE(timer->pwm(1).has_value());
  EXPECT_TRUE(timer->pwm(1)->blocked);
  const auto figures = timer->figures();
  const auto named = [&](const std::string& key) {
    return std::find_if(figures.begin(), figures.end(), [&](const Figure& f) { return f.key == key; });
  };
  EXPECT_EQ(named("ch1_pwm_period_ns"), figures.end()) << "no invented period";
  ASSERT_NE(named("ch1_pwm"), figures.end());
  EXPECT_EQ(std::get<std::string>(named("ch1_pwm")->value), "none: counter blocked (ARR 0), output steady inactive");

  write(tim3 + 0x2C, 99);
  start = board.now();
  advance_to(100 * us);
  EXPECT_EQ(read(tim3 + 0x10) & 1U, GetParam().counts_after_arr ? 1U : 0U);
  EXPECT_EQ(board.exceptions().pending(tim3_exception), GetParam().counts_after_arr);
  if (!GetParam().counts_after_arr) {
    EXPECT_EQ(read(tim3 + 0x24), 0U) << "still blocked: the preload waits for an update event";
    write(tim3 + 0x14, 1);  // UG loads ARR 99
    write(tim3 + 0x10, 0);
    start = board.now();
    advance_to(50 * us);
    EXPECT_NEAR(static_cast<double>(read(tim3 + 0x24)), 50.0, 1.0) << "counting after UG";
  }
}

INSTANTIATE_TEST_SUITE_P(Preload, BlockedCounter,
                         ::testing::Values(BlockedCase{"WithoutArpe", 0x01, true},
                                           BlockedCase{"WithArpe", 0x81, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::testing::timer_models
