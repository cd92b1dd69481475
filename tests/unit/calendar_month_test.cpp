/*
 * Checks that adding one calendar month keeps the wall-clock time and moves the date to the same
 * day of the next month, running over into the month after when that day does not exist. Tables of
 * local times go through ExpectTable, so each test sets its zone first.
 */
#include <gtest/gtest.h>

#include "scoped_tz.h"
#include "util/calendar_month.h"

namespace {

util::Time Local(int y, int mo, int d, int h, int mi, int s = 0, int ns = 0) {
  return util::Time::FromLocal({y, mo, d, h, mi, s, ns});
}

struct Case {
  const char* name;
  util::LocalTime from;
  util::LocalTime to;
};

// Both columns are read in the zone in force during the call, and all seven parts are compared, so
// a shifted hour or lost fraction shows up.
void ExpectTable(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    util::Time end = util::AddOneCalendarMonth(util::Time::FromLocal(c.from));
    util::LocalTime got = end.ToLocal();
    EXPECT_EQ(std::tie(got.year, got.month, got.day, got.hour, got.minute, got.second, got.nanosecond),
              std::tie(c.to.year, c.to.month, c.to.day, c.to.hour, c.to.minute, c.to.second, c.to.nanosecond))
        << c.name << ": got " << util::FormatRFC3339(end);
  }
}

TEST(CalendarMonth, SameDayAndTimeOrOverflowIntoTheMonthAfter) {
  testing_support::ScopedTZ tz("Asia/Kolkata");
  // 31 January 2025 becomes "31 February"; with 28 days in that month, the 3 left over give 3
  // March. In 2024 February has 29, which gives 2 March.
  ExpectTable({
      {"mid-month", {2025, 5, 14, 10, 0}, {2025, 6, 14, 10, 0}},
      {"31 January", {2025, 1, 31, 10, 0}, {2025, 3, 3, 10, 0}},
      {"31 January, leap year", {2024, 1, 31, 10, 0}, {2024, 3, 2, 10, 0}},
      {"29 January, leap year", {2024, 1, 29, 10, 0}, {2024, 2, 29, 10, 0}},
      {"29 January, common year", {2025, 1, 29, 10, 0}, {2025, 3, 1, 10, 0}},
      {"30 January, century leap year", {2000, 1, 30, 8, 0}, {2000, 3, 1, 8, 0}},
      {"30 January, century common year", {2100, 1, 30, 8, 0}, {2100, 3, 2, 8, 0}},
      {"31 March", {2025, 3, 31, 23, 59, 59}, {2025, 5, 1, 23, 59, 59}},
      {"31 August", {2025, 8, 31, 0, 0}, {2025, 10, 1, 0, 0}},
      {"December to January", {2025, 12, 15, 18, 30}, {2026, 1, 15, 18, 30}},
      {"31 December", {2025, 12, 31, 23, 0}, {2026, 1, 31, 23, 0}},
      {"fraction kept", {2025, 4, 2, 9, 5, 7, 123456789}, {2025, 5, 2, 9, 5, 7, 123456789}},
  });
}

TEST(CalendarMonth, KeepsTheWallClockAcrossAnOffsetChange) {
  testing_support::ScopedTZ tz("Europe/Berlin");
  ExpectTable({
      {"into summer time", {2025, 3, 10, 10, 0}, {2025, 4, 10, 10, 0}},
      {"into winter time", {2025, 10, 20, 10, 0}, {2025, 11, 20, 10, 0}},
  });
  // Across the change the month is an hour shorter than the same month of
  // wall-clock days in one offset.
  util::Time from = Local(2025, 3, 10, 10, 0);
  // 10 March to 10 April is 31 days, less the hour skipped when summer time begins.
  EXPECT_EQ(util::AddOneCalendarMonth(from).UnixSeconds() - from.UnixSeconds(), 31 * 86400 - 3600);
}

TEST(CalendarMonth, ZeroTimeStaysZero) { EXPECT_TRUE(util::AddOneCalendarMonth(util::Time()).IsZero()); }

}  // namespace
