// The RTC calendar's BCD arithmetic: every carry of one second, and the alarm comparison with its masks.

#include "periph/rtc/calendar.hpp"

#include <gtest/gtest.h>

namespace vboard::testing {
namespace {

using rtc_calendar::alarm_matches;
using rtc_calendar::CalendarValue;
using rtc_calendar::next_second;

// The PM flag sits at the same bit in TR and in an alarm register, so the carry cases and the
// alarm cases both use it.
constexpr uint32_t pm = 1U << 22;

// DR from its BCD fields.
constexpr uint32_t date(uint32_t weekday, uint32_t dd, uint32_t mm, uint32_t yy) {
  // Arguments must already be BCD, written as hex literals, because nothing is converted or
  // masked. For example, date(3, 0x21, 0x07, 0x21) gives 0x210000 | 0x6000 | 0x0700 | 0x21 =
  // 0x216721, while a decimal 21 would be stored as 0x15 and read as day 15.
  return (yy << 16) | (weekday << 13) | (mm << 8) | dd;
}

struct CarryCase {
  const char* name;
  // Selects how the hours count: in 12-hour mode the hour runs from 12 to 1 and the PM bit in TR
  // tells the two halves of the day apart.
  bool twelve_hour;
  // Braced values fill TR first and DR second.
  CalendarValue before;
  CalendarValue after;
};

class CalendarCarry : public ::testing::TestWithParam<CarryCase> {};

TEST_P(CalendarCarry, OneSecondLater) {
  const CarryCase& c = GetParam();
  const CalendarValue got = next_second(c.before, c.twelve_hour);
  // TR and DR are checked apart, so a failure shows which half went wrong, and printed in hex
  // because BCD digits then read as the time or date itself.
  EXPECT_EQ(got.tr, c.after.tr) << std::hex << "TR 0x" << got.tr;
  EXPECT_EQ(got.dr, c.after.dr) << std::hex << "DR 0x" << got.dr;
}

// Each start value lies one second before the carry under test, with the fields below it at their
// maximum. Day 0x09 must become 0x10 and not 0x0A, and weekday 7 goes to 1, since 0 is not a day
// of the week. The weekday also moves on when a month or year ends, as in 31-12-99, where 5
// becomes 6 and the year returns to 00. In 12-hour mode 11:59:59 PM becomes 12:00:00 with PM
// clear, and only there do the date and weekday advance; 12:59:59 PM becomes 01:00:00 with PM
// kept. The names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Carries, CalendarCarry,
    ::testing::Values(
        CarryCase{"second_units_carry_into_tens",
                  false,
                  {0x000009, date(1, 0x01, 0x01, 0x00)},
                  {0x000010, date(1, 0x01, 0x01, 0x00)}},
        CarryCase{"minute", false, {0x000059, date(1, 0x01, 0x01, 0x00)}, {0x000100, date(1, 0x01, 0x01, 0x00)}},
        CarryCase{"hour_tens", false, {0x095959, date(1, 0x01, 0x01, 0x00)}, {0x100000, date(1, 0x01, 0x01, 0x00)}},
        CarryCase{
            "day_and_weekday", false, {0x235959, date(1, 0x09, 0x01, 0x00)}, {0x000000, date(2, 0x10, 0x01, 0x00)}},
        CarryCase{"sunday_wraps_to_monday",
                  false,
                  {0x235959, date(7, 0x14, 0x03, 0x21)},
                  {0x000000, date(1, 0x15, 0x03, 0x21)}},
        CarryCase{
            "thirty_day_month", false, {0x235959, date(3, 0x30, 0x04, 0x21)}, {0x000000, date(4, 0x01, 0x05, 0x21)}},
        CarryCase{"thirty_one_day_month",
                  false,
                  {0x235959, date(3, 0x30, 0x05, 0x21)},
                  {0x000000, date(4, 0x31, 0x05, 0x21)}},
        CarryCase{"february_of_a_common_year",
                  false,
                  {0x235959, date(1, 0x28, 0x02, 0x01)},
                  {0x000000, date(2, 0x01, 0x03, 0x01)}},
        CarryCase{"february_of_a_leap_year",
                  false,
                  {0x235959, date(1, 0x28, 0x02, 0x04)},
                  {0x000000, date(2, 0x29, 0x02, 0x04)}},
        CarryCase{"year_00_is_a_leap_year",
                  false,
                  {0x235959, date(2, 0x29, 0x02, 0x00)},
                  {0x000000, date(3, 0x01, 0x03, 0x00)}},
        // Only the 28th tells a leap year from a common one: 29 February comes, not 1 March.
        CarryCase{"year_00_has_a_29_february",
                  false,
                  {0x235959, date(1, 0x28, 0x02, 0x00)},
                  {0x000000, date(2, 0x29, 0x02, 0x00)}},
        CarryCase{"month_tens", false, {0x235959, date(5, 0x30, 0x09, 0x21)}, {0x000000, date(6, 0x01, 0x10, 0x21)}},
        CarryCase{"new_year_and_year_tens",
                  false,
                  {0x235959, date(5, 0x31, 0x12, 0x19)},
                  {0x000000, date(6, 0x01, 0x01, 0x20)}},
        CarryCase{
            "year_99_wraps_to_00", false, {0x235959, date(5, 0x31, 0x12, 0x99)}, {0x000000, date(6, 0x01, 0x01, 0x00)}},
        CarryCase{"twelve_hour_am_to_pm_at_noon",
                  true,
                  {0x115959, date(1, 0x01, 0x01, 0x00)},
                  {pm | 0x120000, date(1, 0x01, 0x01, 0x00)}},
        CarryCase{"twelve_hour_12_to_1_keeps_pm",
                  true,
                  {pm | 0x125959, date(1, 0x01, 0x01, 0x00)},
                  {pm | 0x010000, date(1, 0x01, 0x01, 0x00)}},
        CarryCase{"twelve_hour_midnight_turns_the_day",
                  true,
                  {pm | 0x115959, date(1, 0x01, 0x01, 0x00)},
                  {0x120000, date(2, 0x02, 0x01, 0x00)}}),
    [](const auto& info) { return std::string(info.param.name); });

struct AlarmCase {
  const char* name;
  // One byte per field, from seconds in the lowest to the day in the highest. The top bit of each
  // byte masks its field, and bit 30 makes the day digits a weekday instead of a date.
  uint32_t alrmr;
  CalendarValue now;
  bool matches;
};

class AlarmMatch : public ::testing::TestWithParam<AlarmCase> {};

TEST_P(AlarmMatch, ComparesTheUnmaskedFields) {
  // The calendar value carries a month and a year too, but an alarm has no field for them, so they
  // play no part in the match.
  EXPECT_EQ(alarm_matches(GetParam().alrmr, GetParam().now), GetParam().matches);
}

// Calendar at 07:30:15 on Wednesday 21-...: the alarm registers differ from it in one field at a time.
constexpr CalendarValue wednesday_0730{0x073015, date(3, 0x21, 0x07, 0x21)};

// 0x21073015 reads as day 21, 07:30:15, and equals the calendar. Setting bit 7, 15, 23 or 31 hides
// a difference in seconds, minutes, hours or day. 0x43 in the top byte is bit 30 plus 3, which
// matches Wednesday, while 0x44 asks for weekday 4 and fails. The PM bit counts as part of the
// hours, so equal digits are not enough. With all four masks set, 0x80808080 matches although its
// digits are zero.
INSTANTIATE_TEST_SUITE_P(Masks, AlarmMatch,
                         ::testing::Values(AlarmCase{"every_field_equal", 0x21073015, wednesday_0730, true},
                                           AlarmCase{"seconds_differ", 0x21073016, wednesday_0730, false},
                                           AlarmCase{"seconds_differ_but_masked", 0x21073016 | 0x80, wednesday_0730,
                                                     true},
                                           AlarmCase{"minutes_differ", 0x21073115, wednesday_0730, false},
                                           AlarmCase{"minutes_masked", 0x21073115 | 0x8000, wednesday_0730, true},
                                           AlarmCase{"hours_differ", 0x21083015, wednesday_0730, false},
                                           AlarmCase{"pm_differs", 0x21073015 | pm, wednesday_0730, false},
                                           AlarmCase{"hours_masked", 0x21083015 | 0x800000, wednesday_0730, true},
                                           AlarmCase{"date_differs", 0x22073015, wednesday_0730, false},
                                           AlarmCase{"date_masked", 0x22073015 | 0x80000000, wednesday_0730, true},
                                           AlarmCase{"weekday_selected_and_equal", 0x43073015, wednesday_0730, true},
                                           AlarmCase{"weekday_selected_and_differs", 0x44073015, wednesday_0730, false},
                                           AlarmCase{"all_masked", 0x80808080, wednesday_0730, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::testing
