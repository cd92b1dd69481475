#include "util/time.h"

#include <gtest/gtest.h>

#include <ctime>

#include "scoped_tz.h"

namespace {

using testing_support::ScopedTZ;
using util::Time;

// 2024-03-05T13:07:09.12Z
constexpr std::int64_t kMarch5 = 1709644029'120000000LL;
// 2024-07-01T12:00:00Z (summer time in Europe)
constexpr std::int64_t kJuly1 = 1719835200'000000000LL;

TEST(TimeFormat, RFC3339InSeveralZones) {
  struct Case {
    const char* tz;
    std::int64_t ns;
    const char* want;
  };
  const Case cases[] = {
      {"Europe/Paris", kMarch5, "2024-03-05T14:07:09.12+01:00"},
      {"Europe/Paris", kJuly1, "2024-07-01T14:00:00+02:00"},
      {"UTC", kMarch5, "2024-03-05T13:07:09.12Z"},
      {"Asia/Kolkata", kMarch5, "2024-03-05T18:37:09.12+05:30"},
      {"America/New_York", kMarch5, "2024-03-05T08:07:09.12-05:00"},
      {"America/St_Johns", kMarch5, "2024-03-05T09:37:09.12-03:30"},
      {"UTC", 0, "1970-01-01T00:00:00Z"},
      {"UTC", -1, "1969-12-31T23:59:59.999999999Z"},
  };
  for (const Case& c : cases) {
    ScopedTZ tz(c.tz);
    EXPECT_EQ(util::FormatRFC3339(Time::FromUnixNanos(c.ns)), c.want) << c.tz << " " << c.ns;
  }
}

TEST(TimeFormat, FractionKeepsUpToNineDigitsWithoutTrailingZeros) {
  ScopedTZ tz("UTC");
  const std::int64_t base = 1709644029'000000000LL;  // 2024-03-05T13:07:09Z
  struct Case {
    std::int64_t nanos;
    const char* want;
  };
  const Case cases[] = {
      {0, "2024-03-05T13:07:09Z"},
      {1, "2024-03-05T13:07:09.000000001Z"},
      {10, "2024-03-05T13:07:09.00000001Z"},
      {100'000, "2024-03-05T13:07:09.0001Z"},
      {120'000'000, "2024-03-05T13:07:09.12Z"},
      {123'000'000, "2024-03-05T13:07:09.123Z"},
      {500'000'000, "2024-03-05T13:07:09.5Z"},
      {999'999'999, "2024-03-05T13:07:09.999999999Z"},
      {123'456'780, "2024-03-05T13:07:09.12345678Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::FormatRFC3339(Time::FromUnixNanos(base + c.nanos)), c.want) << c.nanos;
  }
}

TEST(TimeFormat, ZeroTimeIsYearOneUTCInAnyZone) {
  for (const char* zone : {"UTC", "Europe/Paris", "Asia/Kolkata"}) {
    ScopedTZ tz(zone);
    EXPECT_EQ(util::FormatRFC3339(Time()), "0001-01-01T00:00:00Z") << zone;
  }
  EXPECT_TRUE(Time().IsZero());
  EXPECT_FALSE(Time::FromUnixNanos(0).IsZero());  // the epoch is a real instant
  EXPECT_NE(Time(), Time::FromUnixNanos(0));
}

TEST(TimeFormat, LogStamp) {
  ScopedTZ tz("Europe/Paris");
  EXPECT_EQ(util::FormatLogStamp(Time::FromUnixNanos(kMarch5)), "2024/03/05 14:07:09");
  ScopedTZ utc("UTC");
  EXPECT_EQ(util::FormatLogStamp(Time::FromUnixSeconds(0)), "1970/01/01 00:00:00");
}

TEST(TimeArithmetic, RoundToMillisAndUnixSeconds) {
  struct Case {
    std::int64_t ns;
    std::int64_t rounded;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {1'000'499'999, 1'000'000'000, 1},
      {1'000'500'000, 1'001'000'000, 1},
      {1'999'600'000, 2'000'000'000, 1},
      {0, 0, 0},
      {-1, 0, -1},
      {-1'500'000, -2'000'000, -1},
      {-1'499'999, -1'000'000, -1},
      {-1'000'000'000, -1'000'000'000, -1},
      {-1'000'000'001, -1'000'000'000, -2},
  };
  for (const Case& c : cases) {
    const Time t = Time::FromUnixNanos(c.ns);
    EXPECT_EQ(t.RoundToMillis().UnixNanos(), c.rounded) << c.ns;
    EXPECT_FALSE(t.RoundToMillis().IsZero());
    EXPECT_EQ(t.UnixSeconds(), c.seconds) << c.ns;
  }
  EXPECT_TRUE(Time().RoundToMillis().IsZero());
  EXPECT_EQ(Time::FromUnixSeconds(5).AddSeconds(2).AddNanos(3).UnixNanos(), 7'000'000'003);
}

TEST(TimeLocal, FromLocalAndToLocal) {
  ScopedTZ tz("Europe/Paris");
  const util::LocalTime lt{2024, 3, 5, 14, 7, 9, 120'000'000};
  const Time t = Time::FromLocal(lt);
  EXPECT_EQ(t.UnixNanos(), kMarch5);
  const util::LocalTime back = t.ToLocal();
  EXPECT_EQ(back.year, 2024);
  EXPECT_EQ(back.month, 3);
  EXPECT_EQ(back.day, 5);
  EXPECT_EQ(back.hour, 14);
  EXPECT_EQ(back.minute, 7);
  EXPECT_EQ(back.second, 9);
  EXPECT_EQ(back.nanosecond, 120'000'000);

  // Summer time is chosen by the zone rules (tm_isdst = -1).
  EXPECT_EQ(Time::FromLocal({2024, 7, 1, 14, 0, 0, 0}).UnixNanos(), kJuly1);

  // Before the epoch the nanoseconds stay non-negative.
  ScopedTZ utc("UTC");
  const util::LocalTime early = Time::FromUnixNanos(-1).ToLocal();
  EXPECT_EQ(early.year, 1969);
  EXPECT_EQ(early.second, 59);
  EXPECT_EQ(early.nanosecond, 999'999'999);
}

TEST(TimeLocal, ZeroDateIsZeroTime) {
  EXPECT_TRUE(Time::FromLocal(util::LocalTime{}).IsZero());
  const util::LocalTime lt = Time().ToLocal();
  EXPECT_EQ(lt.year, 0);
  EXPECT_EQ(lt.month, 0);
  EXPECT_EQ(lt.day, 0);
}

TEST(TimeNow, IsCurrentAndFine) {
  const std::int64_t before = std::time(nullptr);
  const Time now = Time::Now();
  const std::int64_t after = std::time(nullptr);
  EXPECT_FALSE(now.IsZero());
  EXPECT_GE(now.UnixSeconds(), before);
  EXPECT_LE(now.UnixSeconds(), after);
}

TEST(TimeParse, AcceptedForms) {
  struct Case {
    const char* text;
    std::int64_t ns;
  };
  const Case cases[] = {
      {"2024-03-05T13:07:09.12Z", kMarch5},
      {"2024-03-05T14:07:09.12+01:00", kMarch5},
      {"2024-03-05T18:37:09.120+05:30", kMarch5},
      {"2024-03-05T08:07:09.120000000-05:00", kMarch5},
      {"2024-03-05T13:07:09.1200000009Z", kMarch5},  // digits past the ninth are cut off
      {"2024-03-05T13:07:09-00:00", kMarch5 - 120'000'000},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59.999999999Z", -1},
      {"2024-02-29T00:00:00Z", 1709164800'000000000LL},
  };
  for (const Case& c : cases) {
    const auto t = util::ParseRFC3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_FALSE(t->IsZero()) << c.text;
    EXPECT_EQ(t->UnixNanos(), c.ns) << c.text;
  }
}

TEST(TimeParse, ZeroInstantIsZeroTime) {
  for (const char* text : {"0001-01-01T00:00:00Z", "0001-01-01T01:00:00+01:00"}) {
    const auto t = util::ParseRFC3339(text);
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_TRUE(t->IsZero()) << text;
  }
}

TEST(TimeParse, RefusedForms) {
  const char* cases[] = {
      "",
      "2024-03-05",
      "2024-03-05T13:07:09",         // no zone
      "2024-03-05 13:07:09Z",        // blank instead of T
      "2024-03-05t13:07:09z",        // lower case
      "2024-03-05T13:07:09.Z",       // empty fraction
      "2024-03-05T13:07:09,5Z",      // comma
      "2024-03-05T13:07:09+0100",    // offset without colon
      "2024-03-05T13:07:09+01",      // short offset
      "2024-03-05T13:07:09Zjunk",    // trailing text
      " 2024-03-05T13:07:09Z",       // leading blank
      "2024-13-05T13:07:09Z",        // month
      "2023-02-29T13:07:09Z",        // not a leap year
      "2024-03-05T24:00:00Z",        // hour
      "2024-03-05T13:60:00Z",        // minute
      "2024-03-05T13:07:60Z",        // second
      "2024-03-05T13:07:09+24:00",   // offset hours
      "24-03-05T13:07:09Z",          // short year
      "2500-01-01T00:00:00Z",        // outside the range of Time
      "1600-01-01T00:00:00Z",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(util::ParseRFC3339(text).has_value()) << text;
  }
}

TEST(TimeParse, FormatThenParseRoundTrips) {
  for (const char* zone : {"Europe/Paris", "Asia/Kolkata", "UTC", "America/New_York"}) {
    ScopedTZ tz(zone);
    for (std::int64_t ns : {kMarch5, kJuly1, std::int64_t{1}, std::int64_t{-123456789}}) {
      const Time t = Time::FromUnixNanos(ns);
      const auto back = util::ParseRFC3339(util::FormatRFC3339(t));
      ASSERT_TRUE(back.has_value()) << zone << " " << ns;
      EXPECT_EQ(*back, t) << zone << " " << ns;
    }
    const auto zero = util::ParseRFC3339(util::FormatRFC3339(Time()));
    ASSERT_TRUE(zero.has_value());
    EXPECT_TRUE(zero->IsZero());
  }
}

}  // namespace

namespace {

// The local conversions agree with the C library's localtime_r at every
// probed instant of a year, in zones with daylight saving (one of them with a
// half-hour shift) and without, including the seconds around each change.
TEST(TimeLocal, AgreesWithTheCLibraryAcrossOffsetChanges) {
  for (const char* zone : {"America/New_York", "Europe/Paris", "Australia/Lord_Howe", "Asia/Kolkata", "UTC"}) {
    ScopedTZ tz(zone);
    std::vector<std::int64_t> probes;
    const std::int64_t year_start = 1704067200;  // 2024-01-01T00:00:00Z
    for (std::int64_t t = year_start; t < year_start + 366 * 86400; t += 2221) probes.push_back(t);
    const std::size_t regular = probes.size();
    for (std::size_t i = 1; i < regular; ++i) {
      std::tm a{}, b{};
      std::time_t ta = probes[i - 1], tb = probes[i];
      localtime_r(&ta, &a);
      localtime_r(&tb, &b);
      if (a.tm_gmtoff == b.tm_gmtoff) continue;
      for (std::int64_t t = probes[i - 1]; t <= probes[i]; t += 1) probes.push_back(t);  // the change itself
    }
    for (std::int64_t t : probes) {
      std::tm expected{};
      std::time_t tt = t;
      localtime_r(&tt, &expected);
      util::LocalTime lt = Time::FromUnixSeconds(t).ToLocal();
      ASSERT_EQ(lt.year, expected.tm_year + 1900) << zone << " " << t;
      ASSERT_EQ(lt.month, expected.tm_mon + 1) << zone << " " << t;
      ASSERT_EQ(lt.day, expected.tm_mday) << zone << " " << t;
      ASSERT_EQ(lt.hour, expected.tm_hour) << zone << " " << t;
      ASSERT_EQ(lt.minute, expected.tm_min) << zone << " " << t;
      ASSERT_EQ(lt.second, expected.tm_sec) << zone << " " << t;
      long minutes = expected.tm_gmtoff / 60;
      std::string offset = minutes == 0 ? "Z" : std::string(minutes < 0 ? "-" : "+");
      if (minutes != 0) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02ld:%02ld", std::labs(minutes) / 60, std::labs(minutes) % 60);
        offset += buf;
      }
      std::string text = util::FormatRFC3339(Time::FromUnixSeconds(t));
      ASSERT_EQ(text.substr(19), offset) << zone << " " << t << " " << text;
      // A wall-clock reading that occurs once maps back to its instant.
      std::tm before{}, after{};
      std::time_t tb = t - 3 * 3600, ta = t + 3 * 3600;
      localtime_r(&tb, &before);
      localtime_r(&ta, &after);
      if (before.tm_gmtoff == after.tm_gmtoff) {
        ASSERT_EQ(Time::FromLocal(lt).UnixSeconds(), t) << zone << " " << t;
      }
    }
  }
}

}  // namespace
