/*
 * Checks that a time is written in the zone set by TZ, with its offset, its abbreviation and a
 * fraction stripped of trailing zeros, so 250 ms appears as ".25".
 */
#include <gtest/gtest.h>

#include "scoped_tz.h"
#include "util/zone_stamp.h"

namespace {

TEST(ZoneStamp, OffsetZoneNameAndFraction) {
  struct Case {
    const char* tz;
    std::int64_t unix_ms;
    const char* expected;
  };
  const Case cases[] = {
      {"Europe/Berlin", 1740820530250, "2025-03-01 10:15:30.25 +0100 CET"},
      {"Europe/Berlin", 1740820530000, "2025-03-01 10:15:30 +0100 CET"},
      {"Europe/Berlin", 1751364930001, "2025-07-01 12:15:30.001 +0200 CEST"},
      {"Asia/Kolkata", 1740820530500, "2025-03-01 14:45:30.5 +0530 IST"},
      {"America/St_Johns", 1740820530000, "2025-03-01 05:45:30 -0330 NST"},
      {"UTC", 0, "1970-01-01 00:00:00 +0000 UTC"},
  };
  for (const auto& c : cases) {
    // Must stay in scope until the formatting below is done, since the expected text depends on
    // this zone.
    testing_support::ScopedTZ tz(c.tz);
    EXPECT_EQ(util::FormatWithZoneName(util::Time::FromUnixNanos(c.unix_ms * 1'000'000)), c.expected) << c.tz;
  }
}

}  // namespace
