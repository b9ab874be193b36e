// The RTC's BCD calendar arithmetic, apart from the register model so that its carries can be checked on their
// own. Values are kept in BCD throughout, as the chip keeps them; the carries compare the decoded numbers.

#include "periph/rtc/calendar.hpp"

namespace vboard::rtc_calendar {
namespace {

// Sits just above the two hour-tens bits, so rewriting the hours field leaves it alone.
constexpr uint32_t tr_pm = 1U << 22;

// Decodes the two-digit field at `pos`; `tens_mask` is as wide as its tens digit. 0x59 at position
// 0 with mask 0x7 gives 5 * 10 + 9 = 59.
uint32_t bcd_field(uint32_t reg, unsigned pos, uint32_t tens_mask) {
  return ((reg >> (pos + 4)) & tens_mask) * 10 + ((reg >> pos) & 0xFU);
}

// The inverse of bcd_field, leaving the other bits as they were: 23 at position 16 with mask 0x3
// puts 0x23 into bits 21:16.
uint32_t with_bcd_field(uint32_t reg, unsigned pos, uint32_t tens_mask, uint32_t value) {
  const uint32_t field_mask = ((tens_mask << 4) | 0xFU) << pos;
  const uint32_t bcd = ((value / 10) << 4) | (value % 10);
  return (reg & ~field_mask) | ((bcd << pos) & field_mask);
}

uint32_t days_in_month(uint32_t month, uint32_t year) {
  switch (month) {
    case 2:
      return year % 4 == 0 ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

CalendarValue next_day(CalendarValue now) {
  uint32_t dr = now.dr;
  const uint32_t weekday = (dr >> 13) & 7U;
  // The weekday moves on in the local copy before the date is looked at, so each return below
  // carries it.
  dr = (dr & ~(7U << 13)) | ((weekday >= 7 ? 1U : weekday + 1) << 13);
  const uint32_t year = bcd_field(dr, 16, 0xF);
  const uint32_t month = bcd_field(dr, 8, 0x1);
  const uint32_t date = bcd_field(dr, 0, 0x3);
  // 28 February goes to the 29th in year 24 (28 < 29), but in year 23 falls through to 1 March.
  if (date < days_in_month(month, year)) {
    now.dr = with_bcd_field(dr, 0, 0x3, date + 1);
    return now;
  }
  dr = with_bcd_field(dr, 0, 0x3, 1);
  if (month < 12) {
    now.dr = with_bcd_field(dr, 8, 0x1, month + 1);
    return now;
  }
  dr = with_bcd_field(dr, 8, 0x1, 1);
  now.dr = with_bcd_field(dr, 16, 0xF, year >= 99 ? 0 : year + 1);
  return now;
}

}  // namespace

// Stops at the first field that does not carry: in 24-hour mode TR 0x00095959 clears seconds and
// minutes, then steps the hours to give 0x00100000.
CalendarValue next_second(CalendarValue now, bool twelve_hour) {
  uint32_t tr = now.tr;
  const uint32_t seconds = bcd_field(tr, 0, 0x7);
  if (seconds < 59) {
    now.tr = with_bcd_field(tr, 0, 0x7, seconds + 1);
    return now;
  }
  tr = with_bcd_field(tr, 0, 0x7, 0);
  const uint32_t minutes = bcd_field(tr, 8, 0x7);
  if (minutes < 59) {
    now.tr = with_bcd_field(tr, 8, 0x7, minutes + 1);
    return now;
  }
  tr = with_bcd_field(tr, 8, 0x7, 0);
  const uint32_t hours = bcd_field(tr, 16, 0x3);
  if (twelve_hour) {
    // 12, 1, ..., 11 AM, then 12, 1, ..., 11 PM; the day turns at 11:59:59 PM.
    if (hours == 11) {
      // Read before the toggle: 11:59:59 PM becomes 12:00:00 AM and takes the next day, while
      // 11:59:59 AM becomes 12:00:00 PM on the same day.
      const bool was_pm = (tr & tr_pm) != 0;
      now.tr = with_bcd_field(tr ^ tr_pm, 16, 0x3, 12);
      return was_pm ? next_day(now) : now;
    }
    now.tr = with_bcd_field(tr, 16, 0x3, hours >= 12 ? 1 : hours + 1);
    return now;
  }
  if (hours < 23) {
    now.tr = with_bcd_field(tr, 16, 0x3, hours + 1);
    return now;
  }
  // TR goes into `now` first, because next_day changes only DR and hands the rest back.
  now.tr = with_bcd_field(tr, 16, 0x3, 0) & ~tr_pm;
  return next_day(now);
}

// Compares BCD digits without decoding them. An `alrmr` of 0x80803000 masks hours and date, so it
// matches at 30 minutes 0 seconds of every hour.
bool alarm_matches(uint32_t alrmr, CalendarValue now) {
  constexpr uint32_t msk1 = 1U << 7;
  constexpr uint32_t msk2 = 1U << 15;
  constexpr uint32_t msk3 = 1U << 23;
  constexpr uint32_t msk4 = 1U << 31;
  constexpr uint32_t wdsel = 1U << 30;
  const auto same = [](uint32_t a, uint32_t b, uint32_t mask) { return (a & mask) == (b & mask); };
  if ((alrmr & msk1) == 0 && !same(alrmr, now.tr, 0x7FU)) {
    return false;
  }
  if ((alrmr & msk2) == 0 && !same(alrmr, now.tr, 0x7F00U)) {
    return false;
  }
  // The mask covers bit 22 as well, so PM must agree along with the hours.
  if ((alrmr & msk3) == 0 && !same(alrmr, now.tr, 0x7F0000U)) {
    return false;
  }
  if ((alrmr & msk4) != 0) {
    return true;
  }
  // With WDSEL set, only the units digit is compared, against the weekday; the date tens bits play
  // no part.
  if ((alrmr & wdsel) != 0) {
    return ((alrmr >> 24) & 0xFU) == ((now.dr >> 13) & 7U);
  }
  return ((alrmr >> 24) & 0x3FU) == (now.dr & 0x3FU);
}

}  // namespace vboard::rtc_calendar
