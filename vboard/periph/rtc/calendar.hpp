#pragma once

#include <cstdint>

namespace vboard::rtc_calendar {

// The RTC calendar as its registers hold it: TR (PM, hours, minutes, seconds) and DR (year, weekday, month,
// date), every field BCD (RM0385 RTC_TR, RTC_DR).
// What a power-on or backup-domain reset leaves in TR and DR: 00:00:00, Monday 01-01-00.
inline constexpr uint32_t tr_reset = 0x00000000;
inline constexpr uint32_t dr_reset = 0x00002101;

struct CalendarValue {
  uint32_t tr = tr_reset;
  uint32_t dr = dr_reset;
};

// One calendar second later: seconds carry into minutes, hours (24-hour, or 12-hour with the PM bit turning at
// 11:59:59), the date (month lengths, February 29 in years divisible by 4, year 00 included, as the chip's
// two-digit calendar does), the weekday (7 wraps to 1), the month and the year (99 wraps to 00). A field holding
// a value beyond its range (written so by software) carries at its next increment as a full one would.
CalendarValue next_second(CalendarValue now, bool twelve_hour);

// Whether the alarm register value `alrmr` (RTC_ALRMxR: MSKx bits, WDSEL, date or weekday, hours with PM,
// minutes, seconds) matches the calendar value, fields with their mask bit set matching anything.
bool alarm_matches(uint32_t alrmr, CalendarValue now);

}  // namespace vboard::rtc_calendar
