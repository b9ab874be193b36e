// Our HAL's RTC and CRC services on plain memory at the chip's register addresses. Plain memory has no RTC behind
// it: a flag the HAL waits for is there only if the test put it there, and the tests' HAL_GetTick advances one
// tick per poll, so a wait for a flag that never comes runs into its time limit at once. What the calls write
// is what the registers keep, which is what these tests look at; the calendar's behaviour is the board's.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "crc.h"
#include "hal_host.hpp"
#include "rtc.h"
#include "stm32f7xx_hal_crc.h"
#include "stm32f7xx_hal_rtc.h"
#include "stm32f7xx_hal_rtc_ex.h"

namespace rtc_crc_hal {
namespace {

// The call-backs below count into these, and SetUp clears them, so each test sees only its own
// calls.
int rtc_msp_calls = 0;
int crc_msp_calls = 0;

}  // namespace
}  // namespace rtc_crc_hal

extern "C" {
// The call-back only counts. C linkage gives it the unmangled name under which the HAL calls it;
// the same goes for the CRC one below.
void HAL_RTC_MspInit(RTC_HandleTypeDef*) {
  ++rtc_crc_hal::rtc_msp_calls;
}
void HAL_CRC_MspInit(CRC_HandleTypeDef*) {
  ++rtc_crc_hal::crc_msp_calls;
}
}

namespace rtc_crc_hal {
namespace {

constexpr uintptr_t kRegisterWindow = APB1PERIPH_BASE;
// One window reaches from the start of APB1 to the end of the CRC unit's 4 KB, so a single mapping
// holds both the RTC and the CRC registers.
constexpr size_t kRegisterWindowSize = (CRC_BASE + 0x1000u) - APB1PERIPH_BASE;
// A non-zero pattern that no successful case expects. Put into a register before a call, it shows
// afterwards whether the call wrote there.
constexpr uint32_t kDirt = 0xA5A5A5A5u;

// Maps the register window once per suite and gives every test zeroed registers and fresh handles.
// The parameterised suites below derive from it, so each of them maps and unmaps the window for
// itself.
class RtcCrcHal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(RegisterWindow::map(kRegisterWindow, kRegisterWindowSize))
        << "the register window is taken on this host";
  }
  static void TearDownTestSuite() { RegisterWindow::unmap(); }

  void SetUp() override {
    // The mapping outlives a single test, so the registers are cleared here; otherwise bits from
    // the test before would leak into this one.
    std::memset(reinterpret_cast<void*>(kRegisterWindow), 0, kRegisterWindowSize);
    rtc_msp_calls = 0;
    crc_msp_calls = 0;
    hrtc = RTC_HandleTypeDef{};
    hrtc.Instance = RTC;
    // READY keeps HAL_RTC_Init from running its call-back; a test that wants the call-back sets
    // the reset state itself. The CRC handle keeps its zero state, from which HAL_CRC_Init does
    // run its own.
    hrtc.State = HAL_RTC_STATE_READY;
    hcrc = CRC_HandleTypeDef{};
    hcrc.Instance = CRC;
  }

  // The RTC as the HAL finds it ready to be written: already in initialisation mode (so entering it needs no
  // wait), alarm registers writable, and the shadow registers bypassed (so no resynchronisation wait).
  static void rtc_ready_for_writes(uint32_t cr_extra = 0) {
    // Both registers are assigned, not ORed, so bits set earlier in the test are lost; further CR
    // bits have to come in through cr_extra.
    RTC->ISR = RTC_ISR_INITF | RTC_ISR_ALRAWF | RTC_ISR_ALRBWF;
    RTC->CR = RTC_CR_BYPSHAD | cr_extra;
  }

  RTC_HandleTypeDef hrtc{};
  CRC_HandleTypeDef hcrc{};
};

// Stores the numbers as given. Whether 0x23 or 23 means hour 23 is decided only by the format
// passed to the HAL call. Fields not named here are zero, so no daylight-saving change is
// requested.
RTC_TimeTypeDef time_of(uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t format = RTC_HOURFORMAT12_AM) {
  RTC_TimeTypeDef time{};
  time.Hours = hours;
  time.Minutes = minutes;
  time.Seconds = seconds;
  time.TimeFormat = format;
  return time;
}

// One call of HAL_RTC_SetTime: the hour mode the RTC is in, the arguments, and the status and TR
// value that must follow.
struct TimeCase {
  const char* name;
  bool twelve_hour;
  RTC_TimeTypeDef time;
  uint32_t format;
  HAL_StatusTypeDef status;
  uint32_t tr;  // TR after the call; kDirt where it must stay untouched
};

class RtcHalSetTime : public RtcCrcHal, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(RtcHalSetTime, EncodesValidTimesAsBcdAndRefusesTheRestWithoutWriting) {
  const TimeCase& c = GetParam();
  rtc_ready_for_writes(c.twelve_hour ? RTC_CR_FMT : 0u);
  RTC->TR = kDirt;
  // The case is const and the HAL takes a pointer through which it may change TimeFormat, so it
  // gets a copy.
  RTC_TimeTypeDef time = c.time;

  EXPECT_EQ(HAL_RTC_SetTime(&hrtc, &time, c.format), c.status);

  EXPECT_EQ(RTC->TR, c.tr);
  // Checked for refused times as well: an early return that kept the lock would make the next call
  // on this handle return HAL_BUSY.
  EXPECT_EQ(hrtc.Lock, HAL_UNLOCKED);
  if (c.status == HAL_OK) {
    // Plain memory keeps the last value written, so finding the lock value in WPR means that no
    // unlock key was written after it.
    EXPECT_EQ(RTC->WPR, RTC_WPR_LOCK) << "write protection must be back on";
    EXPECT_EQ(RTC->ISR & RTC_ISR_INIT, 0u) << "initialisation mode must be left";
  }
}

// TR holds hours, minutes and seconds as two BCD digits each. Binary 23:45:07 becomes 0x23, 0x45,
// 0x07 and so 0x234507. In 12-hour mode 12:30 PM adds the PM bit: 0x400000 | 0x123000 = 0x523000.
// Each refused row has one bad argument, so the refusal can be traced to it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RtcHalSetTime,
    ::testing::Values(
        TimeCase{"bcd_midnight", false, time_of(0x00, 0x00, 0x00), RTC_FORMAT_BCD, HAL_OK, 0x000000},
        TimeCase{"bcd_last_second_of_the_day", false, time_of(0x23, 0x59, 0x59), RTC_FORMAT_BCD, HAL_OK, 0x235959},
        TimeCase{"binary_is_converted", false, time_of(23, 45, 7), RTC_FORMAT_BIN, HAL_OK, 0x234507},
        // In 24-hour mode the PM request is dropped: the HAL clears TimeFormat.
        TimeCase{"pm_ignored_in_24_hour_mode", false, time_of(0x13, 0, 0, RTC_HOURFORMAT12_PM), RTC_FORMAT_BCD, HAL_OK,
                 0x130000},
        TimeCase{"pm_bit_in_12_hour_mode", true, time_of(12, 30, 0, RTC_HOURFORMAT12_PM), RTC_FORMAT_BIN, HAL_OK,
                 0x400000 | 0x123000},
        TimeCase{"hour_24_refused", false, time_of(0x24, 0, 0), RTC_FORMAT_BCD, HAL_ERROR, kDirt},
        TimeCase{"binary_hour_24_refused", false, time_of(24, 0, 0), RTC_FORMAT_BIN, HAL_ERROR, kDirt},
        TimeCase{"minute_60_refused", false, time_of(0, 0x60, 0), RTC_FORMAT_BCD, HAL_ERROR, kDirt},
        TimeCase{"non_bcd_nibble_refused", false, time_of(0, 0, 0x1A), RTC_FORMAT_BCD, HAL_ERROR, kDirt},
        TimeCase{"hour_0_refused_in_12_hour_mode", true, time_of(0, 0, 0), RTC_FORMAT_BCD, HAL_ERROR, kDirt},
        TimeCase{"unknown_format_refused", false, time_of(0, 0, 0), 2, HAL_ERROR, kDirt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtcCrcHal, SetTimeWritesTheDaylightSavingAdjustmentAndTheMemoBit) {
  rtc_ready_for_writes();
  RTC_TimeTypeDef time = time_of(1, 0, 0);
  time.DayLightSaving = RTC_DAYLIGHTSAVING_ADD1H;
  time.StoreOperation = RTC_STOREOPERATION_SET;

  EXPECT_EQ(HAL_RTC_SetTime(&hrtc, &time, RTC_FORMAT_BIN), HAL_OK);
  // SUB1H is in the mask though it is not expected, so setting it by mistake fails the test too.
  EXPECT_EQ(RTC->CR & (RTC_CR_ADD1H | RTC_CR_SUB1H | RTC_CR_BKP), RTC_CR_ADD1H | RTC_CR_BKP);

  // Adding and subtracting an hour at once contradict each other; the time itself is still valid,
  // so the error can only come from this field.
  time.DayLightSaving = RTC_DAYLIGHTSAVING_ADD1H | RTC_DAYLIGHTSAVING_SUB1H;
  EXPECT_EQ(HAL_RTC_SetTime(&hrtc, &time, RTC_FORMAT_BIN), HAL_ERROR);
}

// The date initialisers in the rows below run weekday, month, date, year, not in the order of the
// case names.
struct DateCase {
  const char* name;
  RTC_DateTypeDef date;
  uint32_t format;
  HAL_StatusTypeDef status;
  uint32_t dr;
};

class RtcHalSetDate : public RtcCrcHal, public ::testing::WithParamInterface<DateCase> {};

TEST_P(RtcHalSetDate, EncodesValidDatesAndRefusesTheRest) {
  const DateCase& c = GetParam();
  rtc_ready_for_writes();
  // DR starts as dirt, so a refused date must leave exactly that value behind.
  RTC->DR = kDirt;
  RTC_DateTypeDef date = c.date;

  EXPECT_EQ(HAL_RTC_SetDate(&hrtc, &date, c.format), c.status);

  EXPECT_EQ(RTC->DR, c.dr);
  EXPECT_EQ(hrtc.Lock, HAL_UNLOCKED);
}

// DR packs year << 16, weekday << 13, month << 8 and date. Sunday 31.12.99 gives 0x990000 + 0xE000
// + 0x1200 + 0x31 = 0x99F231. The binary row converts first: year 42, weekday 3, month 10 and date
// 25 give 0x427025.
INSTANTIATE_TEST_SUITE_P(
    Cases, RtcHalSetDate,
    ::testing::Values(DateCase{"monday_01_01_00", {1, 0x01, 0x01, 0x00}, RTC_FORMAT_BCD, HAL_OK, 0x002101},
                      DateCase{"sunday_31_12_99", {7, 0x12, 0x31, 0x99}, RTC_FORMAT_BCD, HAL_OK, 0x99F231},
                      DateCase{"binary_is_converted", {3, 10, 25, 42}, RTC_FORMAT_BIN, HAL_OK, 0x427025},
                      DateCase{"weekday_0_refused", {0, 1, 1, 0}, RTC_FORMAT_BCD, HAL_ERROR, kDirt},
                      DateCase{"weekday_8_refused", {8, 1, 1, 0}, RTC_FORMAT_BCD, HAL_ERROR, kDirt},
                      DateCase{"month_13_refused", {1, 0x13, 1, 0}, RTC_FORMAT_BCD, HAL_ERROR, kDirt},
                      DateCase{"date_0_refused", {1, 1, 0, 0}, RTC_FORMAT_BCD, HAL_ERROR, kDirt},
                      DateCase{"year_100_refused", {1, 1, 1, 100}, RTC_FORMAT_BIN, HAL_ERROR, kDirt}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds a valid alarm at 07:30:15 in BCD, so callers must pass RTC_FORMAT_BCD. The seconds are
// masked out, and the sub-second value and mask are non-zero so that their register can be checked
// as well.
RTC_AlarmTypeDef alarm_of(uint32_t which, uint8_t day, uint32_t selection = RTC_ALARMDATEWEEKDAYSEL_DATE) {
  RTC_AlarmTypeDef alarm{};
  alarm.AlarmTime = time_of(0x07, 0x30, 0x15);
  alarm.AlarmTime.SubSeconds = 0x12;
  alarm.AlarmMask = RTC_ALARMMASK_SECONDS;
  alarm.AlarmSubSecondMask = 0x03000000u;
  alarm.AlarmDateWeekDaySel = selection;
  alarm.AlarmDateWeekDay = day;
  alarm.Alarm = which;
  return alarm;
}

TEST_F(RtcCrcHal, SetAlarmWritesTheChosenAlarmAndEnablesItWithoutItsInterrupt) {
  for (const uint32_t which : {RTC_ALARM_A, RTC_ALARM_B}) {
    SCOPED_TRACE(which == RTC_ALARM_A ? "alarm A" : "alarm B");
    // Both interrupt enables start set. The call must clear the one of the chosen alarm and leave
    // the other, which the CR check below tells apart.
    rtc_ready_for_writes(RTC_CR_ALRAIE | RTC_CR_ALRBIE);
    RTC->ALRMAR = kDirt;
    RTC->ALRMBR = kDirt;
    RTC_AlarmTypeDef alarm = alarm_of(which, 0x21);

    EXPECT_EQ(HAL_RTC_SetAlarm(&hrtc, &alarm, RTC_FORMAT_BCD), HAL_OK);

    const bool a = which == RTC_ALARM_A;
    // Day 0x21, hours 0x07, minutes 0x30 and seconds 0x15 take one byte each from the top. The
    // seconds mask sets bit 7 of the lowest byte, turning 0x15 into 0x95.
    EXPECT_EQ(a ? RTC->ALRMAR : RTC->ALRMBR, 0x21073095u);
    // The sub-second mask 0x03000000 and the value 0x12 share this register.
    EXPECT_EQ(a ? RTC->ALRMASSR : RTC->ALRMBSSR, 0x03000012u);
    EXPECT_EQ(a ? RTC->ALRMBR : RTC->ALRMAR, kDirt) << "the other alarm must stay as it was";
    EXPECT_EQ(RTC->CR & (RTC_CR_ALRAE | RTC_CR_ALRBE | RTC_CR_ALRAIE | RTC_CR_ALRBIE),
              a ? (RTC_CR_ALRAE | RTC_CR_ALRBIE) : (RTC_CR_ALRBE | RTC_CR_ALRAIE));
    EXPECT_EQ(RTC->WPR, RTC_WPR_LOCK);
  }
}

TEST_F(RtcCrcHal, SetAlarmRefusesOutOfRangeValues) {
  struct Case {
    const char* name;
    RTC_AlarmTypeDef alarm;
  };
  RTC_AlarmTypeDef bad_subseconds = alarm_of(RTC_ALARM_A, 1);
  // 0x8000 is one above 0x7FFF, the largest 15-bit value.
  bad_subseconds.AlarmTime.SubSeconds = 0x8000;
  RTC_AlarmTypeDef bad_hours = alarm_of(RTC_ALARM_A, 1);
  bad_hours.AlarmTime.Hours = 0x25;
  // The call reads these as BCD, so 0x32 is day 32. Day 8 would pass as a date and is wrong only
  // because the selection says weekday.
  const Case cases[] = {
      {"date_0", alarm_of(RTC_ALARM_A, 0)},
      {"date_32", alarm_of(RTC_ALARM_A, 0x32)},
      {"weekday_8", alarm_of(RTC_ALARM_A, 8, RTC_ALARMDATEWEEKDAYSEL_WEEKDAY)},
      {"neither_a_nor_b", alarm_of(0x300, 1)},
      {"subseconds_above_15_bits", bad_subseconds},
      {"hours_25", bad_hours},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The alarm starts enabled, so a call that disabled it before checking its arguments would be
    // caught below.
    rtc_ready_for_writes(RTC_CR_ALRAE);
    RTC->ALRMAR = kDirt;
    RTC_AlarmTypeDef alarm = c.alarm;
    EXPECT_EQ(HAL_RTC_SetAlarm(&hrtc, &alarm, RTC_FORMAT_BCD), HAL_ERROR);
    EXPECT_EQ(RTC->ALRMAR, kDirt);
    EXPECT_NE(RTC->CR & RTC_CR_ALRAE, 0u) << "a refused call must leave the running alarm alone";
    EXPECT_EQ(hrtc.Lock, HAL_UNLOCKED);
  }
}

// Without an RTC clock no flag ever comes: each call gives up after its time limit and leaves the RTC locked,
// out of initialisation mode, with the handle unlocked and its state saying what happened.
TEST_F(RtcCrcHal, WaitsThatNeverEndTimeOutAndLeaveTheRtcLocked) {
  // From the reset state Init runs the call-back, which explains the count of one below. SetUp
  // left ISR at zero, so the initialisation flag is missing.
  hrtc.State = HAL_RTC_STATE_RESET;
  hrtc.Init.AsynchPrediv = 127;
  hrtc.Init.SynchPrediv = 255;
  // The tick is zeroed so that its value after the call is the time spent waiting.
  hal_host_tick = 0;
  EXPECT_EQ(HAL_RTC_Init(&hrtc), HAL_ERROR);
  EXPECT_GT(hal_host_tick, RTC_TIMEOUT_VALUE) << "the wait must last its whole time limit";
  EXPECT_EQ(rtc_msp_calls, 1);
  EXPECT_EQ(hrtc.State, HAL_RTC_STATE_ERROR);
  EXPECT_EQ(RTC->WPR, RTC_WPR_LOCK);
  EXPECT_EQ(RTC->ISR & RTC_ISR_INIT, 0u);
  EXPECT_EQ(RTC->PRER, 0u) << "nothing is written outside initialisation mode";

  // Initialisation mode at once, but the shadow registers never resynchronise.
  RTC->ISR = RTC_ISR_INITF;
  RTC_TimeTypeDef time = time_of(0, 0, 0);
  // The time is valid and initialisation mode is there, so the error comes from the
  // resynchronisation wait, which happens because BYPSHAD was not set.
  EXPECT_EQ(HAL_RTC_SetTime(&hrtc, &time, RTC_FORMAT_BCD), HAL_ERROR);
  EXPECT_EQ(hrtc.State, HAL_RTC_STATE_ERROR);
  EXPECT_EQ(hrtc.Lock, HAL_UNLOCKED);
  EXPECT_EQ(RTC->WPR, RTC_WPR_LOCK);

  // With ISR at zero the alarm's write flag never comes. ALRBE starts set, so finding it clear
  // afterwards shows that the HAL disabled the alarm before waiting. Unlike the two calls above,
  // this one reports HAL_TIMEOUT.
  RTC->ISR = 0;
  RTC->CR = RTC_CR_ALRBE;
  RTC_AlarmTypeDef alarm = alarm_of(RTC_ALARM_B, 1);
  EXPECT_EQ(HAL_RTC_SetAlarm(&hrtc, &alarm, RTC_FORMAT_BCD), HAL_TIMEOUT);
  EXPECT_EQ(hrtc.State, HAL_RTC_STATE_TIMEOUT);
  EXPECT_EQ(RTC->CR & RTC_CR_ALRBE, 0u) << "the alarm stays disabled";
  EXPECT_EQ(RTC->ALRMBR, 0u);
  EXPECT_EQ(RTC->WPR, RTC_WPR_LOCK);
}

TEST_F(RtcCrcHal, InitRefusesPrescalersTheRegisterCannotHold) {
  // With the RTC ready for writes no wait can fail, so the errors below come from the range check.
  rtc_ready_for_writes();
  // Each pair breaks one limit only: 128 needs more than the 7 bits of the asynchronous prescaler,
  // 0x8000 more than the 15 bits of the synchronous one.
  for (const auto& [asynch, synch] : {std::pair{128u, 255u}, std::pair{127u, 0x8000u}}) {
    hrtc.Init.AsynchPrediv = asynch;
    hrtc.Init.SynchPrediv = synch;
    EXPECT_EQ(HAL_RTC_Init(&hrtc), HAL_ERROR) << asynch << " " << synch;
  }
  EXPECT_EQ(RTC->PRER, 0u);
}

TEST_F(RtcCrcHal, InitWritesFormatOutputPrescalersAndOutputType) {
  // Alarm A's enable and the time-stamp pin are set beforehand although Init does not configure
  // them; they must still be there afterwards.
  rtc_ready_for_writes(RTC_CR_ALRAE);
  RTC->OR = RTC_OR_TSINSEL;
  hrtc.Init = RTC_InitTypeDef{RTC_HOURFORMAT_12,       0x7F, 0x7FFF, RTC_OUTPUT_ALARMB, RTC_OUTPUT_POLARITY_LOW,
                              RTC_OUTPUT_TYPE_PUSHPULL};
  EXPECT_EQ(HAL_RTC_Init(&hrtc), HAL_OK);
  EXPECT_EQ(RTC->CR, RTC_CR_BYPSHAD | RTC_CR_ALRAE | RTC_CR_FMT | RTC_OUTPUT_ALARMB | RTC_CR_POL);
  // The asynchronous prescaler sits above the synchronous one: 0x7F << 16 | 0x7FFF, both at their
  // largest values.
  EXPECT_EQ(RTC->PRER, 0x007F7FFFu);
  EXPECT_EQ(RTC->OR, RTC_OR_TSINSEL | RTC_OR_ALARMTYPE) << "the time-stamp pin must be kept";
  EXPECT_EQ(hrtc.State, HAL_RTC_STATE_READY);
  EXPECT_EQ(rtc_msp_calls, 0) << "the call-back runs only from the reset state";
}

TEST_F(RtcCrcHal, TimeStampSelectsPinAndEdgeAndEnablesWithoutInterrupt) {
  // The edge and pin bits start set, so choosing the rising edge and POS1 has to clear or replace
  // them, not just OR new bits in. ALRAE and ALARMTYPE do not belong to the time stamp and must
  // survive.
  RTC->CR = RTC_CR_ALRAE | RTC_CR_TSEDGE;
  RTC->OR = RTC_OR_ALARMTYPE | RTC_OR_TSINSEL;
  EXPECT_EQ(HAL_RTCEx_SetTimeStamp(&hrtc, RTC_TIMESTAMPEDGE_RISING, RTC_TIMESTAMPPIN_POS1), HAL_OK);
  EXPECT_EQ(RTC->CR, RTC_CR_ALRAE | RTC_CR_TSE);
  EXPECT_EQ(RTC->OR, RTC_OR_ALARMTYPE | RTC_TIMESTAMPPIN_POS1);
  EXPECT_EQ(RTC->WPR, RTC_WPR_LOCK);
  // One bad argument per call, first the edge and then the pin, with the other one valid.
  EXPECT_EQ(HAL_RTCEx_SetTimeStamp(&hrtc, 0x10, RTC_TIMESTAMPPIN_POS1), HAL_ERROR);
  EXPECT_EQ(HAL_RTCEx_SetTimeStamp(&hrtc, RTC_TIMESTAMPEDGE_FALLING, 0x6), HAL_ERROR);
}

TEST_F(RtcCrcHal, CallsOnALockedHandleAreBusy) {
  // Registers and arguments are all in order, so the lock is the only reason for HAL_BUSY. It is
  // set once for four calls, so a busy call must not release it.
  rtc_ready_for_writes();
  hrtc.Lock = HAL_LOCKED;
  RTC_TimeTypeDef time = time_of(0, 0, 0);
  RTC_DateTypeDef date{1, 1, 1, 0};
  RTC_AlarmTypeDef alarm = alarm_of(RTC_ALARM_A, 1);
  EXPECT_EQ(HAL_RTC_SetTime(&hrtc, &time, RTC_FORMAT_BCD), HAL_BUSY);
  EXPECT_EQ(HAL_RTC_SetDate(&hrtc, &date, RTC_FORMAT_BCD), HAL_BUSY);
  EXPECT_EQ(HAL_RTC_SetAlarm(&hrtc, &alarm, RTC_FORMAT_BCD), HAL_BUSY);
  EXPECT_EQ(HAL_RTCEx_SetTimeStamp(&hrtc, RTC_TIMESTAMPEDGE_RISING, RTC_TIMESTAMPPIN_POS1), HAL_BUSY);
}

// One HAL_CRC_Init call and the registers it must leave. In init the first two fields choose the
// polynomial and the initial value: 0 takes the default, 1 the value given in the row.
struct CrcInitCase {
  const char* name;
  CRC_InitTypeDef init;
  HAL_StatusTypeDef status;
  uint32_t pol;
  uint32_t init_value;
  uint32_t cr;
};

class CrcHalInit : public RtcCrcHal, public ::testing::WithParamInterface<CrcInitCase> {};

TEST_P(CrcHalInit, ProgramsPolynomialInitialValueAndReversal) {
  const CrcInitCase& c = GetParam();
  // Refused rows expect this dirt back, which shows that nothing was programmed before the
  // polynomial was checked.
  CRC->POL = kDirt;
  CRC->INIT = kDirt;
  CRC->CR = 0;
  hcrc.Init = c.init;

  EXPECT_EQ(HAL_CRC_Init(&hcrc), c.status);

  EXPECT_EQ(CRC->POL, c.pol);
  EXPECT_EQ(CRC->INIT, c.init_value);
  EXPECT_EQ(CRC->CR, c.cr);
  EXPECT_EQ(hcrc.State, c.status == HAL_OK ? HAL_CRC_STATE_READY : HAL_CRC_STATE_ERROR);
  // The count is one for refused rows too: the call-back runs even when the polynomial is then
  // rejected.
  EXPECT_EQ(crc_msp_calls, 1);
}

// In the CRC-16 row, CR combines the size code 0x08, byte-wise input reversal 0x20 and output
// reversal 0x80, giving 0xA8. Of the refused polynomials, 0x04C11DB6 has bit 0 clear, and 0x107
// has bit 8 set, one bit more than an 8-bit size holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, CrcHalInit,
    ::testing::Values(
        // The fields the defaults make irrelevant hold dirt: they must not be read.
        CrcInitCase{"defaults", {0, 0, 0x1234, CRC_POLYLENGTH_8B, 0x55, 0, 0}, HAL_OK, 0x04C11DB7, 0xFFFFFFFF, 0},
        CrcInitCase{
            "crc16_with_reversal",
            {1, 1, 0x8005, CRC_POLYLENGTH_16B, 0, CRC_INPUTDATA_INVERSION_BYTE, CRC_OUTPUTDATA_INVERSION_ENABLE},
            HAL_OK,
            0x8005,
            0,
            0x08 | 0x20 | 0x80},
        CrcInitCase{"crc7", {1, 0, 0x09, CRC_POLYLENGTH_7B, 0, 0, 0}, HAL_OK, 0x09, 0xFFFFFFFF, 0x18},
        CrcInitCase{
            "even_polynomial_refused", {1, 0, 0x04C11DB6, CRC_POLYLENGTH_32B, 0, 0, 0}, HAL_ERROR, kDirt, kDirt, 0},
        CrcInitCase{"polynomial_longer_than_its_size_refused",
                    {1, 0, 0x107, CRC_POLYLENGTH_8B, 0, 0, 0},
                    HAL_ERROR,
                    kDirt,
                    kDirt,
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtcCrcHal, CalculationWithAnUndefinedInputFormatFeedsNothing) {
  // The zeroed Init fields select the defaults. ASSERT is used because the rest means nothing
  // unless the handle was set up.
  ASSERT_EQ(HAL_CRC_Init(&hcrc), HAL_OK);
  CRC->DR = kDirt;
  uint32_t word = 0x31323334u;
  // Changed only after Init has succeeded, so the error state below comes from the calculation.
  hcrc.InputDataFormat = CRC_INPUTDATA_FORMAT_UNDEFINED;
  // DR takes the data and gives the result. Still dirty, it shows that no word was fed, and a
  // return value of 0 shows that it was not read back as a result.
  EXPECT_EQ(HAL_CRC_Accumulate(&hcrc, &word, 1), 0u);
  EXPECT_EQ(CRC->DR, kDirt);
  EXPECT_EQ(hcrc.State, HAL_CRC_STATE_ERROR);
}

}  // namespace
}  // namespace rtc_crc_hal
