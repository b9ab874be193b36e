// The clock models on their own, driven through the bus as software would: the rule checks fire on wrong
// sequences and stay silent on the right one, and a PLL refuses its configuration while it runs.

#include <gtest/gtest.h>

#include <string>

#include "board/machine.hpp"

namespace vboard::testing {
namespace {

constexpr uint32_t rcc = 0x40023800;
constexpr uint32_t rcc_cr = rcc + 0x00;
constexpr uint32_t rcc_pllcfgr = rcc + 0x04;
constexpr uint32_t rcc_cfgr = rcc + 0x08;
constexpr uint32_t rcc_apb1enr = rcc + 0x40;
constexpr uint32_t pwr_cr1 = 0x40007000;
constexpr uint32_t flash_acr = 0x40023C00;

constexpr uint32_t hseon = 1U << 16;
constexpr uint32_t pllon = 1U << 24;
// The 25 MHz HSE / 25 gives 1 MHz, x 400 gives 400 MHz, and the P field of 0 divides by 2: 200
// MHz. Bit 22 selects HSE as the source.
constexpr uint32_t pllcfgr_200mhz = 25U | (400U << 6) | (0U << 16) | (1U << 22) | (9U << 24) | (1U << 29);
// One millisecond in picoseconds, the unit of the board's time.
constexpr Picoseconds ms = 1'000'000'000;

// Helpers to bring the board to 200 MHz in steps that a test can leave out or reorder. Time passes
// only through `wait_ms`, so an oscillator, PLL or regulator becomes ready only after a wait. A
// failed ASSERT leaves the helper, not the test that called it.
class ClockSequence : public ::testing::Test {
 protected:
  void write(uint32_t address, uint32_t value) { board.debug_write(address, 4, value); }
  uint32_t read(uint32_t address) { return board.debug_read(address, 4); }
  void wait_ms(uint64_t count) { ASSERT_TRUE(board.idle_until(board.now() + count * ms)); }

  // HSE on, the main PLL locked at 200 MHz from it; the system clock still on HSI.
  void start_pll() {
    write(rcc_apb1enr, 1U << 28);  // PWR clock
    write(rcc_cr, read(rcc_cr) | hseon);
    wait_ms(3);
    // Must come before PLLON, because the register refuses writes once the PLL is on.
    write(rcc_pllcfgr, pllcfgr_200mhz);
    write(rcc_cr, read(rcc_cr) | pllon);
    wait_ms(1);
    ASSERT_NE(read(rcc_cr) & (1U << 25), 0U) << "PLLRDY";
  }
  void switch_to_pll() {
    // Writes the whole register: SW selects the PLL and the zero prescaler fields leave HCLK
    // undivided, at 200 MHz.
    write(rcc_cfgr, 2U);
    ASSERT_EQ((read(rcc_cfgr) >> 2) & 3U, 2U) << "SWS";
    ASSERT_EQ(board.rcc().hclk_hz(), 200'000'000U);
  }
  // Needs `start_pll` first, which turns on the PWR clock. Over-drive is enabled with bit 16,
  // given time to get ready, and only then switched in with bit 17.
  void enable_overdrive() {
    write(pwr_cr1, read(pwr_cr1) | (1U << 16));
    wait_ms(1);
    write(pwr_cr1, read(pwr_cr1) | (1U << 17));
    wait_ms(1);
    ASSERT_NE(read(pwr_cr1 + 4) & (1U << 17), 0U) << "ODSWRDY";
  }

  Machine board;
};

const std::string flash_rule = "clock rule: HCLK 200 MHz needs 6 flash wait states at 3.3 V";
const std::string regulator_rule = "without over-drive switched in";

struct Sequence {
  const char* name;
  bool latency_first;
  bool overdrive_first;
  bool flash_error;
  bool regulator_error;
};

class ClockRules : public ClockSequence, public ::testing::WithParamInterface<Sequence> {};

// `switch_to_pll` asserts that the switch succeeds even with a step left out, so the rules report
// the mistake without stopping the clock change.
TEST_P(ClockRules, FireOnlyForTheStepThatWasLeftOut) {
  start_pll();
  if (GetParam().latency_first) {
    write(flash_acr, 6);
  }
  if (GetParam().overdrive_first) {
    enable_overdrive();
  }
  switch_to_pll();
  EXPECT_EQ(board.log().has_guest_error(flash_rule), GetParam().flash_error);
  EXPECT_EQ(board.log().has_guest_error(regulator_rule), GetParam().regulator_error);
}

INSTANTIATE_TEST_SUITE_P(Sequences, ClockRules,
                         ::testing::Values(Sequence{"AsTheHalDoesIt", true, true, false, false},
                                           Sequence{"LatencyLeftAtZero", false, true, true, false},
                                           Sequence{"WithoutOverDrive", true, false, false, true},
                                           Sequence{"NeitherStep", false, false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClockSequence, LoweringTheLatencyUnderA200MHzClockFires) {
  start_pll();
  write(flash_acr, 6);
  enable_overdrive();
  switch_to_pll();
  // Shows the log clean first, so the error below can only come from lowering the latency.
  ASSERT_FALSE(board.log().has_guest_error("clock rule"));
  write(flash_acr, 5);
  EXPECT_TRUE(board.log().has_guest_error(flash_rule));
}

TEST_F(ClockSequence, APllRefusesItsConfigurationWhileOn) {
  start_pll();
  // Replaces only the 9-bit multiplier field, 400 by 432, so the write differs from the current
  // value and its refusal shows on reading back.
  write(rcc_pllcfgr, (pllcfgr_200mhz & ~(0x1FFU << 6)) | (432U << 6));
  EXPECT_EQ(read(rcc_pllcfgr), pllcfgr_200mhz);
  EXPECT_TRUE(board.log().has_guest_error("RCC.PLLCFGR: write of"));
  EXPECT_TRUE(board.log().has_guest_error("while the main PLL is on"));
}

// SW is written once, while HSE is still starting. The request stays pending and takes effect by
// itself when HSE is ready, taking HCLK from 16 to 25 MHz.
TEST_F(ClockSequence, TheSwitchWaitsForTheSourceToBeReady) {
  write(rcc_cr, read(rcc_cr) | hseon);
  write(rcc_cfgr, 1U);
  EXPECT_EQ((read(rcc_cfgr) >> 2) & 3U, 0U) << "still HSI while HSE starts";
  EXPECT_EQ(board.rcc().hclk_hz(), 16'000'000U);
  wait_ms(3);
  EXPECT_EQ((read(rcc_cfgr) >> 2) & 3U, 1U) << "HSE once ready";
  EXPECT_EQ(board.rcc().hclk_hz(), 25'000'000U);
}

// RCC CFGR bits 8-9 are reserved and SWS (2-3) is read-only: a write of ones there leaves them 0.
TEST_F(ClockSequence, CfgrReservedAndStatusBitsIgnoreWrites) {
  // Sets just bits 2, 3, 8 and 9; SW stays 0, so no switch is asked for and the whole register
  // must read 0.
  write(rcc_cfgr, 0x0000030CU);
  EXPECT_EQ(read(rcc_cfgr), 0U);
}

TEST_F(ClockSequence, TheBackupDomainIgnoresWritesWithoutDbp) {
  // Without the PWR clock the later write that sets DBP could not take effect.
  write(rcc_apb1enr, 1U << 28);
  write(rcc + 0x70, 2U << 8);
  EXPECT_EQ(read(rcc + 0x70), 0U);
  EXPECT_TRUE(board.log().has_guest_error("without PWR CR1 DBP"));
  write(pwr_cr1, read(pwr_cr1) | (1U << 8));
  write(rcc + 0x70, 2U << 8);
  EXPECT_EQ(read(rcc + 0x70), 2U << 8);
  // DBP is still set here, so what keeps the old value is that the source has already been chosen.
  write(rcc + 0x70, 1U << 8);
  EXPECT_EQ(read(rcc + 0x70), 2U << 8) << "the RTC source stays until a backup-domain reset";
}

}  // namespace
}  // namespace vboard::testing
