// The RTC model on a whole board: write protection, initialisation mode, the calendar counting from the RTC
// clock through the prescalers, shadow registers, alarms, the time-stamp and the backup domain over resets.

#include <gtest/gtest.h>

#include "board/machine.hpp"
#include "periph/gpio/gpio_fabric.hpp"
#include "periph/gpio/pin_map.hpp"
#include "periph/rtc/rtc.hpp"

namespace vboard::testing {
namespace {

constexpr Picoseconds us = 1'000'000;
constexpr Picoseconds ms = 1'000 * us;
constexpr uint32_t rcc_apb1enr = 0x40023840;
constexpr uint32_t rcc_bdcr = 0x40023870;
constexpr uint32_t rcc_csr = 0x40023874;
constexpr uint32_t pwr_cr1 = 0x40007000;
constexpr uint32_t rtc = 0x40002800;
constexpr uint32_t tr = rtc + 0x00;
constexpr uint32_t dr = rtc + 0x04;
constexpr uint32_t cr = rtc + 0x08;
constexpr uint32_t isr = rtc + 0x0C;
constexpr uint32_t prer = rtc + 0x10;
constexpr uint32_t alrmar = rtc + 0x1C;
constexpr uint32_t alrmbr = rtc + 0x20;
constexpr uint32_t wpr = rtc + 0x24;
constexpr uint32_t ssr = rtc + 0x28;
constexpr uint32_t tstr = rtc + 0x30;
constexpr uint32_t tsdr = rtc + 0x34;
constexpr uint32_t tampcr = rtc + 0x40;
constexpr uint32_t or_reg = rtc + 0x4C;
constexpr uint32_t bkp0r = rtc + 0x50;
constexpr uint32_t isr_alrawf = 1U << 0;
constexpr uint32_t isr_rsf = 1U << 5;
constexpr uint32_t isr_initf = 1U << 6;
constexpr uint32_t isr_init = 1U << 7;
constexpr uint32_t isr_alraf = 1U << 8;
constexpr uint32_t isr_alrbf = 1U << 9;
constexpr uint32_t isr_tsf = 1U << 11;
constexpr uint32_t isr_tsovf = 1U << 12;
constexpr uint32_t isr_flags = 0x0002FF20;  // written as 1: left alone
constexpr uint32_t cr_bypshad = 1U << 5;
constexpr uint32_t cr_alrae = 1U << 8;
constexpr uint32_t cr_alrbe = 1U << 9;
constexpr uint32_t cr_tse = 1U << 11;
constexpr uint32_t cr_tsedge = 1U << 3;
// Two cycles of the 32 kHz LSI.
constexpr Picoseconds two_rtc_cycles = 62'500'000;

class RtcModel : public ::testing::Test {
 protected:
  void SetUp() override { start_rtc_clock(); }

  void write(uint32_t address, uint32_t value) { board.debug_write(address, 4, value); }
  uint32_t read(uint32_t address) { return board.bus().read(address, 4); }
  void advance(Picoseconds by) { board.idle_until(board.now() + by); }

  // PWR clock and DBP, LSI on and ready, LSI selected for the RTC and RTCEN set: what the clock set-up and the
  // RTC's MSP call-back do.
  void start_rtc_clock(bool rtcen = true) {
    write(rcc_apb1enr, 1U << 28);
    write(pwr_cr1, read(pwr_cr1) | (1U << 8));
    write(rcc_csr, 1);
    advance(100 * us);
    write(rcc_bdcr, (2U << 8) | (rtcen ? 1U << 15 : 0U));
    advance(100 * us);
  }
  void unlock() {
    write(wpr, 0xCA);
    write(wpr, 0x53);
  }
  void enter_init() {
    write(isr, isr_flags | isr_init);
    advance(100 * us);
    ASSERT_NE(read(isr) & isr_initf, 0U) << "initialisation mode did not come";
  }
  void exit_init() { write(isr, isr_flags); }
  // Sets the calendar and restarts it now.
  void set_calendar(uint32_t time, uint32_t date) {
    unlock();
    enter_init();
    write(tr, time);
    write(dr, date);
    exit_init();
  }
  Rtc& model() {
    for (const auto& candidate : board.models()) {
      if (auto* found = dynamic_cast<Rtc*>(candidate.get()); found != nullptr) {
        return *found;
      }
    }
    throw std::logic_error("board has no RTC");
  }

  Machine board;
};

TEST_F(RtcModel, WritesNeedTheBackupDomainThenTheKeyAndAWrongKeyLocksAgain) {
  write(pwr_cr1, read(pwr_cr1) & ~(1U << 8));
  write(bkp0r, 0x1234);
  EXPECT_EQ(read(bkp0r), 0U);
  EXPECT_TRUE(board.log().has_guest_error("RTC: write of 0x00001234 at offset 0x00000050 without PWR CR1 DBP"));
  write(pwr_cr1, read(pwr_cr1) | (1U << 8));
  write(bkp0r, 0x1234);
  EXPECT_EQ(read(bkp0r), 0x1234U) << "backup registers need DBP only";

  write(cr, cr_bypshad);
  EXPECT_EQ(read(cr), 0U);
  EXPECT_TRUE(board.log().has_guest_error("RTC.CR: write of 0x00000020 while the RTC is write-protected"));
  write(isr, isr_flags | isr_init);
  EXPECT_EQ(read(isr) & isr_init, 0U);

  unlock();
  write(cr, cr_bypshad);
  EXPECT_EQ(read(cr), cr_bypshad);

  write(wpr, 0xCA);
  write(wpr, 0x00);  // a wrong second key
  write(cr, 0);
  EXPECT_EQ(read(cr), cr_bypshad) << "a wrong key must lock the registers again";
  write(wpr, 0x53);  // the second key alone unlocks nothing
  write(cr, 0);
  EXPECT_EQ(read(cr), cr_bypshad);
}

struct ProtectionCase {
  const char* name;
  uint32_t offset;
  uint32_t value;  // a value the register takes once unlocked (in initialisation mode where it needs it)
  bool exempt;     // RM0385: RTC_TAMPCR, RTC_BKPxR and RTC_OR take writes without the key
};

class RtcWriteProtection : public RtcModel, public ::testing::WithParamInterface<ProtectionCase> {};

TEST_P(RtcWriteProtection, CoversEveryRegisterButTamperBackupAndOption) {
  const ProtectionCase& c = GetParam();
  // What the register holds (TR and DR read through their shadow copies).
  const auto held = [&] { return model().registers().value(c.name); };
  const uint32_t before = held();
  ASSERT_NE(before, c.value);
  write(rtc + c.offset, c.value);
  const std::string refusal = std::string("RTC.") + c.name + ": write of";
  EXPECT_EQ(board.log().has_guest_error(refusal), !c.exempt);
  EXPECT_EQ(held(), c.exempt ? c.value : before);
  if (!c.exempt) {
    // The same write with the key (in initialisation mode for the calendar registers) is taken.
    unlock();
    enter_init();
    write(rtc + c.offset, c.value);
    EXPECT_EQ(held(), c.value);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Registers, RtcWriteProtection,
    ::testing::Values(
        ProtectionCase{"TR", 0x00, 0x00123456, false}, ProtectionCase{"DR", 0x04, 0x00992131, false},
        ProtectionCase{"CR", 0x08, 0x00000040, false}, ProtectionCase{"PRER", 0x10, 0x001F00FF, false},
        ProtectionCase{"WUTR", 0x14, 0x00001234, false}, ProtectionCase{"ALRMAR", 0x1C, 0x01020304, false},
        ProtectionCase{"ALRMBR", 0x20, 0x01020304, false}, ProtectionCase{"CALR", 0x3C, 0x00000123, false},
        ProtectionCase{"ALRMASSR", 0x44, 0x00000123, false}, ProtectionCase{"ALRMBSSR", 0x48, 0x00000123, false},
        ProtectionCase{"TAMPCR", 0x40, 0x00000006, true}, ProtectionCase{"OR", 0x4C, 0x00000008, true},
        ProtectionCase{"BKP0R", 0x50, 0xCAFE0001, true}, ProtectionCase{"BKP31R", 0xCC, 0xCAFE0031, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct FlagCase {
  const char* name;
  uint32_t bit;
  bool exempt;  // RTC_ISR[13:8]
};

class RtcFlagProtection : public RtcModel, public ::testing::WithParamInterface<FlagCase> {};

// A written 0 clears an ISR flag; without the key only ISR[13:8] (ALRAF .. TAMP1F) take it.
TEST_P(RtcFlagProtection, OnlyIsrBits13To8ClearWithoutTheKey) {
  const FlagCase& c = GetParam();
  model().registers().set_value("ISR", read(isr) | c.bit);  // the flag as the hardware sets it
  write(isr, isr_flags & ~c.bit);
  EXPECT_EQ(read(isr) & c.bit, c.exempt ? 0U : c.bit);
  EXPECT_EQ(board.log().has_guest_error("RTC.ISR: clearing"), !c.exempt);
  if (!c.exempt) {
    unlock();
    write(isr, isr_flags & ~c.bit);
    EXPECT_EQ(read(isr) & c.bit, 0U) << "cleared with the key";
  }
}

INSTANTIATE_TEST_SUITE_P(Flags, RtcFlagProtection,
                         ::testing::Values(FlagCase{"RSF", isr_rsf, false}, FlagCase{"ALRAF", 1U << 8, true},
                                           FlagCase{"ALRBF", 1U << 9, true}, FlagCase{"WUTF", 1U << 10, true},
                                           FlagCase{"TSF", 1U << 11, true}, FlagCase{"TSOVF", 1U << 12, true},
                                           FlagCase{"TAMP1F", 1U << 13, true}, FlagCase{"TAMP2F", 1U << 14, false},
                                           FlagCase{"TAMP3F", 1U << 15, false}, FlagCase{"ITSF", 1U << 17, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With BYPSHAD the shadow registers are bypassed: RSF is cleared by hardware and stays clear; once BYPSHAD is
// cleared, RSF comes back with the next copy, two RTC clock cycles later.
TEST_F(RtcModel, BypassingTheShadowRegistersClearsRsf) {
  set_calendar(0x000000, 0x002101);
  advance(two_rtc_cycles + us);
  ASSERT_NE(read(isr) & isr_rsf, 0U);
  write(cr, cr_bypshad);
  EXPECT_EQ(read(isr) & isr_rsf, 0U);
  advance(1100 * ms);
  EXPECT_EQ(read(isr) & isr_rsf, 0U) << "no copy while bypassed";
  EXPECT_EQ(read(tr), 0x000001U) << "the calendar itself";
  write(cr, 0);
  EXPECT_EQ(read(tr), 0x000000U) << "the copy made before bypass began";
  read(dr);
  advance(two_rtc_cycles - us);
  EXPECT_EQ(read(isr) & isr_rsf, 0U);
  advance(2 * us);
  EXPECT_NE(read(isr) & isr_rsf, 0U);
  EXPECT_EQ(read(tr), 0x000001U);
}

struct InitCase {
  const char* name;
  bool rtcen;
  bool no_clock_fault;
  bool initf_expected;
};

class RtcInitMode : public RtcModel, public ::testing::WithParamInterface<InitCase> {
 protected:
  void SetUp() override {}
};

TEST_P(RtcInitMode, InitfComesTwoRtcClockCyclesAfterTheRequestOnlyWhileTheClockRuns) {
  if (GetParam().no_clock_fault) {
    board.inject_fault("rtc-no-clock");
  }
  start_rtc_clock(GetParam().rtcen);
  unlock();
  write(isr, isr_flags | isr_init);
  advance(two_rtc_cycles - us);
  EXPECT_EQ(read(isr) & isr_initf, 0U) << "too early";
  advance(2 * us);
  EXPECT_EQ((read(isr) & isr_initf) != 0, GetParam().initf_expected);
  advance(10 * ms);
  EXPECT_EQ((read(isr) & isr_initf) != 0, GetParam().initf_expected);
  // Outside initialisation mode the calendar registers refuse writes, and say so.
  if (!GetParam().initf_expected) {
    write(tr, 0x120000);
    EXPECT_EQ(model().calendar().tr, 0U);
    EXPECT_TRUE(board.log().has_guest_error("RTC.TR: write of 0x00120000 outside initialisation mode"));
  }
}

INSTANTIATE_TEST_SUITE_P(Clocks, RtcInitMode,
                         ::testing::Values(InitCase{"lsi_with_rtcen", true, false, true},
                                           InitCase{"rtcen_clear", false, false, false},
                                           InitCase{"rtc_no_clock_fault", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RateCase {
  uint32_t prer;
  Picoseconds second;  // (PREDIV_A + 1) x (PREDIV_S + 1) cycles of 32 kHz
};

class RtcCalendarRate : public RtcModel, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RtcCalendarRate, CountsOneSecondPerPrescaledPeriodAndCarriesIntoTheNextYear) {
  const Picoseconds second = GetParam().second;
  unlock();
  enter_init();
  write(prer, GetParam().prer);
  write(tr, 0x235958);
  write(dr, (0x99U << 16) | (7U << 13) | (0x12U << 8) | 0x31U);  // Sunday 31-12-99
  exit_init();
  // Each TR read is followed by a DR read, which releases the date copy the TR read froze.
  advance(second - 10 * us);
  EXPECT_EQ(read(tr), 0x235958U);
  EXPECT_EQ(read(dr), 0x99F231U);
  advance(20 * us);
  EXPECT_EQ(read(tr), 0x235959U);
  EXPECT_EQ(read(dr), 0x99F231U);
  advance(second);
  EXPECT_EQ(read(tr), 0x000000U);
  EXPECT_EQ(read(dr), (1U << 13) | (0x01U << 8) | 0x01U) << "Monday 01-01-00";
  // Half-way through the next second SSR has counted down half the synchronous prescaler.
  advance(second / 2);
  EXPECT_NEAR(static_cast<double>(read(ssr)), (GetParam().prer & 0x7FFF) / 2.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Prescalers, RtcCalendarRate,
                         ::testing::Values(RateCase{0x007F00FF, 1024 * ms}, RateCase{0x001F00FF, 256 * ms}));

TEST_F(RtcModel, ShadowRegistersShowTheNewTimeOnlyAfterResynchronisation) {
  set_calendar(0x000000, 0x002101);
  advance(1100 * ms);
  ASSERT_EQ(read(tr), 0x000001U);
  enter_init();
  write(tr, 0x120000);
  EXPECT_EQ(read(tr), 0x000001U) << "the copy keeps the old time in initialisation mode";
  EXPECT_EQ(read(isr) & isr_rsf, 0U);
  exit_init();
  EXPECT_EQ(read(tr), 0x000001U);
  advance(two_rtc_cycles + us);
  EXPECT_NE(read(isr) & isr_rsf, 0U);
  EXPECT_EQ(read(tr), 0x120000U);

  // A read of TR freezes the date copy until DR is read, so a time and date read across midnight agree.
  set_calendar(0x235959, 0x002101);
  advance(two_rtc_cycles + us);
  ASSERT_EQ(read(tr), 0x235959U);
  advance(1024 * ms);
  EXPECT_EQ(read(dr), 0x002101U) << "the date of the time read before";
  EXPECT_EQ(read(dr), 0x004102U) << "the next read follows the calendar again";

  write(cr, cr_bypshad);
  enter_init();
  write(tr, 0x070000);
  EXPECT_EQ(read(tr), 0x070000U) << "with BYPSHAD the calendar itself is read";
}

TEST_F(RtcModel, AlarmsMatchWhenTheSecondsChangeToTheirValue) {
  unlock();
  write(alrmar, 0x01000001);  // day 1, 00:00:01
  write(alrmbr, 0x01000000);  // day 1, 00:00:00: the time the calendar is set to
  write(cr, cr_alrae | cr_alrbe);
  EXPECT_EQ(read(isr) & (isr_alrawf | (isr_alrawf << 1)), 0U) << "enabled alarms are not writable";
  write(alrmar, 0x80808080);
  EXPECT_EQ(read(alrmar), 0x01000001U);
  EXPECT_TRUE(board.log().has_guest_error("RTC.ALRMAR: write of 0x80808080 while alarm A is not writable"));

  set_calendar(0x000000, 0x002101);
  advance(1024 * ms - 10 * us);
  EXPECT_EQ(read(isr) & (isr_alraf | isr_alrbf), 0U) << "no match before a seconds change";
  advance(20 * us);
  EXPECT_EQ(read(isr) & (isr_alraf | isr_alrbf), isr_alraf);

  // Disabling alarm B makes it writable two RTC clock cycles later; with every field masked it matches at
  // every second.
  write(cr, cr_alrae);
  advance(two_rtc_cycles + us);
  ASSERT_NE(read(isr) & (isr_alrawf << 1), 0U);
  write(alrmbr, 0x80808080);
  write(cr, cr_alrae | cr_alrbe);
  write(isr, isr_flags & ~(isr_alraf | isr_alrbf));
  advance(1024 * ms);
  EXPECT_EQ(read(isr) & (isr_alraf | isr_alrbf), isr_alrbf) << "alarm A's time has passed";
}

struct EdgeCase {
  const char* name;
  uint32_t tsedge;
  uint32_t tsinsel;
  bool latches_on_rise;
  bool latches_on_fall;
};

class RtcTimeStamp : public RtcModel, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(RtcTimeStamp, LatchesTimeAndDateOnTheSelectedEdgeOfTheSelectedPin) {
  const EdgeCase& c = GetParam();
  set_calendar(0x102030, (0x25U << 16) | (3U << 13) | (0x07U << 8) | 0x15U);
  write(or_reg, c.tsinsel);
  write(cr, c.tsedge | cr_tse);
  GpioFabric& pins = *board.context().gpio;
  advance(100 * us);
  pins.drive(8, 8, true);  // PI8
  EXPECT_EQ((read(isr) & isr_tsf) != 0, c.latches_on_rise);
  pins.drive(8, 8, false);
  EXPECT_EQ((read(isr) & isr_tsf) != 0, c.latches_on_rise || c.latches_on_fall);
  if (c.latches_on_rise || c.latches_on_fall) {
    EXPECT_EQ(read(tstr), 0x102030U);
    EXPECT_EQ(read(tsdr), (3U << 13) | (0x07U << 8) | 0x15U) << "date without the year";
    EXPECT_EQ(read(isr) & isr_tsovf, 0U);
    pins.drive(8, 8, true);
    pins.drive(8, 8, false);
    EXPECT_NE(read(isr) & isr_tsovf, 0U) << "a second event while TSF is set overflows";
    write(isr, isr_flags & ~isr_tsf);
    EXPECT_EQ(read(tstr), 0U) << "clearing TSF clears the time-stamp";
  }
}

INSTANTIATE_TEST_SUITE_P(Edges, RtcTimeStamp,
                         ::testing::Values(EdgeCase{"rising_on_pi8", 0, 0x2, true, false},
                                           EdgeCase{"falling_on_pi8", cr_tsedge, 0x2, false, true},
                                           EdgeCase{"pc13_selected_pi8_ignored", 0, 0x0, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TakenCase {
  const char* name;
  uint32_t cr;
  uint32_t tampcr;
  uint32_t or_value;
  // Pin and the RTC signal the pin map shows on it; the other two RTC pins stay free.
  const char* pin;
  const char* signal;
};

class RtcPins : public RtcModel, public ::testing::WithParamInterface<TakenCase> {};

// The time-stamp, tamper and output pins belong to the RTC while their enable bits say so, whatever the GPIO
// port's configuration: the pin map shows them as the RTC's, and not otherwise.
TEST_P(RtcPins, BelongToTheRtcWhileTheirFunctionIsEnabled) {
  const TakenCase& c = GetParam();
  unlock();
  write(or_reg, c.or_value);
  write(tampcr, c.tampcr);
  write(cr, c.cr);
  for (const char* candidate : {"PC13", "PI8", "PC1"}) {
    std::string found;
    for (const auto& row : pin_map(*board.context().gpio)) {
      if (row.pin == candidate && !row.additional.empty()) {
        found = row.additional;
        EXPECT_EQ(row.instance, "RTC");
        EXPECT_EQ(row.signal, found);
      }
    }
    EXPECT_EQ(found, std::string(candidate) == c.pin ? c.signal : "") << candidate;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Functions, RtcPins,
    ::testing::Values(TakenCase{"time_stamp_on_pi8", cr_tse, 0, 0x2, "PI8", "RTC_TS"},
                      TakenCase{"time_stamp_on_pc13", cr_tse, 0, 0x0, "PC13", "RTC_TS"},
                      TakenCase{"time_stamp_on_pc1", cr_tse, 0, 0x6, "PC1", "RTC_TS"},
                      TakenCase{"selected_but_off", 0, 0, 0x2, "", ""},
                      TakenCase{"tamper_2_on_pi8", 0, 1U << 3, 0x0, "PI8", "RTC_TAMP2"},
                      TakenCase{"tamper_3_on_pc1", 0, 1U << 5, 0x0, "PC1", "RTC_TAMP3"},
                      TakenCase{"alarm_output_on_pc13", 1U << 21, 0, 0x2, "PC13", "RTC_OUT"},
                      TakenCase{"calibration_output_on_pc13", 1U << 23, 0, 0x2, "PC13", "RTC_OUT"}),
    [](const auto& info) { return std::string(info.param.name); });

// A calendar never written since a power-on or a backup-domain reset reads Monday 01-01-00, 00:00:00 through
// the shadow registers once they are synchronised, as the firmware sees it before HAL_RTC_SetDate.
TEST_F(RtcModel, NeverWrittenCalendarReadsItsResetValueAfterPowerOnAndBackupDomainReset) {
  const auto read_synchronised = [&](const char* when) {
    SCOPED_TRACE(when);
    unlock();
    write(isr, isr_flags & ~isr_rsf);
    advance(two_rtc_cycles + us);
    ASSERT_NE(read(isr) & isr_rsf, 0U) << "the shadow registers never synchronised";
    EXPECT_EQ(read(dr), 0x00002101U) << "Monday 01-01-00";
    EXPECT_EQ(read(tr), 0U);
  };
  read_synchronised("after power-on");
  write(rcc_bdcr, 1U << 16);  // BDRST
  write(rcc_bdcr, 0);
  start_rtc_clock();
  read_synchronised("after a backup-domain reset");
}

TEST_F(RtcModel, WarmResetKeepsTheCalendarAndBackupDomainResetClearsIt) {
  set_calendar(0x000000, 0x002101);
  advance(3100 * ms);
  ASSERT_EQ(read(tr), 0x000003U);
  board.reset(ResetKind::system);
  EXPECT_EQ(model().calendar().tr, 0x000003U) << "the calendar is in the backup domain";
  EXPECT_EQ(read(prer), 0x007F00FFU);
  EXPECT_EQ(read(tr), 0U) << "the shadow copy reads its reset value until RSF";
  EXPECT_EQ(read(isr) & (isr_init | isr_initf | isr_rsf), 0U);
  // LSI stops with a system reset: the calendar stands still until it runs again.
  advance(2 * 1024 * ms);
  EXPECT_EQ(model().calendar().tr, 0x000003U);
  start_rtc_clock();
  EXPECT_EQ(read(tr), 0x000003U) << "the copy follows once the clock runs";

  write(rcc_bdcr, 1U << 16);  // BDRST
  write(rcc_bdcr, 0);
  EXPECT_EQ(model().calendar().tr, 0U);
  EXPECT_EQ(read(isr), 0x7U);
}

}  // namespace
}  // namespace vboard::testing
