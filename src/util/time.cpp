/*
 * Converts between instants, held as nanoseconds since 1970 in UTC, and local wall-clock fields or
 * text. Formatting splits an instant into seconds and nanoseconds, adds the zone offset and turns
 * the day count into a date; parsing and FromLocal go the other way through DaysFromCivil. Offsets
 * come from a per-thread cache in front of the C library. The zero time is a separate unset state
 * that most conversions handle first, because its instant lies far outside the nanosecond range.
 */
#include "util/time.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <limits>
#include <string>

namespace util {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerMilli = 1'000'000;

// Floor division and the matching non-negative remainder.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division truncates toward zero: -1 / 86400 is 0, but the second before 1970 belongs to day
  // -1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day falls at the year's end and January and February
  // belong to the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The day is simply added, so one past the month's end runs on: 31 February 2023 gives the same
  // count as 3 March 2023.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days; 719468 is the distance from 0000-03-01 to 1970-01-01.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, as it indexes the table.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Unix seconds of the zero time's instant, 0001-01-01T00:00:00Z.
constexpr std::int64_t kZeroInstantSeconds = -62135596800;

struct Split {
  std::int64_t seconds;  // floor of the Unix time in seconds
  int nanos;             // 0 .. 999'999'999
};

Split SplitNanos(std::int64_t ns) {
  // Flooring keeps the remainder non-negative: -1 ns becomes second -1 and 999'999'999 ns.
  const std::int64_t s = FloorDiv(ns, kNanosPerSecond);
  return {s, static_cast<int>(ns - s * kNanosPerSecond)};
}

// Date of a day count since 1970-01-01 (the inverse of DaysFromCivil).
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days within the era, so that dividing by 365 gives the year,
  // 0 to 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. For 1970-01-01 doy is 306, so mp is 10, which gives month 1 and
  // moves the year on from 1969.
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

long SystemOffset(std::int64_t seconds) {
  std::tm tm{};
  const std::time_t t = static_cast<std::time_t>(seconds);
  localtime_r(&t, &tm);
  return tm.tm_gmtoff;
}

// The local zone's offset from UTC at an instant, in seconds. Asking the C
// library is slow (it re-reads the zone rule on every call), so each thread
// remembers the offsets of the days it asked about, for days whose offset is
// the same at their start and their end; a change of TZ empties the cache.
long OffsetAt(std::int64_t seconds) {
  constexpr std::size_t kSlots = 512;
  struct Slot {
    // No instant falls on this day, so an unused slot never matches.
    std::int64_t day = std::numeric_limits<std::int64_t>::min();
    long offset = 0;
  };
  struct Cache {
    std::string tz;
    std::array<Slot, kSlots> slots;
  };
  thread_local Cache cache;
  const char* tz = std::getenv("TZ");
  const std::string_view current = tz ? tz : "";
  // Offsets of the old zone would be wrong under the new one, so all slots are dropped together.
  if (current != cache.tz) cache = Cache{std::string(current), {}};

  const std::int64_t day = FloorDiv(seconds, 86400);
  // 512 divides the range of size_t, so negative days wrap evenly: day -1 uses slot 511. Days 512
  // apart share a slot and replace each other.
  Slot& slot = cache.slots[static_cast<std::size_t>(day) % kSlots];
  if (slot.day == day) return slot.offset;
  const long at_start = SystemOffset(day * 86400);
  // The offset changes during this UTC day, so the exact instant is looked up and nothing is
  // cached.
  if (at_start != SystemOffset(day * 86400 + 86399)) return SystemOffset(seconds);
  slot = Slot{day, at_start};
  return at_start;
}

// Local wall-clock fields and the offset in force at an instant.
struct LocalFields {
  int year, month, day, hour, minute, second;
  long offset;
};

LocalFields LocalAt(std::int64_t seconds) {
  const long offset = OffsetAt(seconds);
  // Once shifted by the offset, local time can be split like UTC: second -1 at +01:00 is 3599, or
  // 00:59:59 on 1 January 1970.
  const std::int64_t local = seconds + offset;
  const std::int64_t days = FloorDiv(local, 86400);
  const std::int64_t in_day = local - days * 86400;
  LocalFields f;
  CivilFromDays(days, f.year, f.month, f.day);
  f.hour = static_cast<int>(in_day / 3600);
  f.minute = static_cast<int>(in_day / 60 % 60);
  f.second = static_cast<int>(in_day % 60);
  f.offset = offset;
  return f;
}

// Appends v in decimal, zero-padded to width digits.
void AppendPadded(std::string& out, std::int64_t v, int width) {
  char digits[24];
  int n = 0;
  // Runs at least once so that 0 yields a digit. v must not be negative.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += digits[--n];
}

// Reads exactly n decimal digits at text[pos].
bool Digits(std::string_view text, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > text.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

Time Time::FromUnixNanos(std::int64_t ns) {
  Time t;
  t.set_ = true;
  t.ns_ = ns;
  return t;
}

Time Time::Now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return FromUnixNanos(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

Time Time::FromLocal(const LocalTime& lt) {
  // An all-zero date stands for the unset time, not for a day in year 0.
  if (lt.year == 0 && lt.month == 0 && lt.day == 0) return Time();
  // The wall clock read as if it were UTC, then moved by the offset in force
  // at the instant it names (found from a first guess).
  const std::int64_t wall = DaysFromCivil(lt.year, static_cast<unsigned>(lt.month), static_cast<unsigned>(lt.day)) * 86400 +
                            lt.hour * 3600 + lt.minute * 60 + lt.second;
  const std::int64_t guess = wall - OffsetAt(wall);
  // The second lookup matters near a change of offset. Where -05:00 becomes -04:00 at 07:00 UTC,
  // wall time 03:30 first finds -05:00 and guesses 08:30 UTC; the offset there is -04:00, which
  // gives the right 07:30 UTC.
  const std::int64_t seconds = wall - OffsetAt(guess);
  return FromUnixNanos(seconds * kNanosPerSecond + lt.nanosecond);
}

LocalTime Time::ToLocal() const {
  if (!set_) return LocalTime{};
  const Split split = SplitNanos(ns_);
  const LocalFields f = LocalAt(split.seconds);
  return LocalTime{f.year, f.month, f.day, f.hour, f.minute, f.second, split.nanos};
}

std::int64_t Time::UnixSeconds() const { return FloorDiv(ns_, kNanosPerSecond); }

Time Time::RoundToMillis() const {
  if (!set_) return *this;
  std::int64_t q = ns_ / kNanosPerMilli;
  const std::int64_t r = ns_ % kNanosPerMilli;
  // Halves go away from zero: 1'500'000 ns becomes 2 ms and -1'500'000 ns becomes -2 ms. The
  // remainder has the sign of ns_, hence the two tests.
  if (r >= kNanosPerMilli / 2) ++q;
  if (r <= -kNanosPerMilli / 2) --q;
  return FromUnixNanos(q * kNanosPerMilli);
}

namespace {

// "2024-03-05T14:07:09" or "2024/03/05 14:07:09": the date with its
// separator, then the time of day.
void AppendDateTime(std::string& out, const LocalFields& f, char date_sep, char between) {
  AppendPadded(out, f.year, 4);
  out += date_sep;
  AppendPadded(out, f.month, 2);
  out += date_sep;
  AppendPadded(out, f.day, 2);
  out += between;
  AppendPadded(out, f.hour, 2);
  out += ':';
  AppendPadded(out, f.minute, 2);
  out += ':';
  AppendPadded(out, f.second, 2);
}

}  // namespace

std::string FormatRFC3339(const Time& t) {
  if (t.IsZero()) return "0001-01-01T00:00:00Z";
  const Split split = SplitNanos(t.UnixNanos());
  const LocalFields f = LocalAt(split.seconds);

  std::string out;
  // 19 characters of date and time, up to 10 of fraction and 6 of offset make 35.
  out.reserve(36);
  AppendDateTime(out, f, '-', 'T');

  if (split.nanos != 0) {
    std::string frac;
    // Padded first so that leading zeros count: 5'000'000 ns is "005000000", cut to "005". A
    // nonzero value always leaves a digit.
    AppendPadded(frac, split.nanos, 9);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }

  if (f.offset == 0) {
    out += 'Z';
  } else {
    long minutes = f.offset / 60;
    // The sign is written before the hours are split off, so -00:30 keeps it. An offset of -12600
    // s is -210 minutes and gives "-03:30".
    out += minutes < 0 ? '-' : '+';
    if (minutes < 0) minutes = -minutes;
    AppendPadded(out, minutes / 60, 2);
    out += ':';
    AppendPadded(out, minutes % 60, 2);
  }
  return out;
}

std::string FormatLogStamp(const Time& t) {
  // The zero time prints as "0001/01/01 00:00:00", with no zone applied.
  LocalFields f{1, 1, 1, 0, 0, 0, 0};
  if (!t.IsZero()) f = LocalAt(t.UnixSeconds());
  std::string out;
  out.reserve(20);
  AppendDateTime(out, f, '/', ' ');
  return out;
}

std::optional<Time> ParseRFC3339(std::string_view text) {
  // 2006-01-02T15:04:05
  int year, month, day, hour, minute, second;
  // The shortest form is 19 characters plus "Z", so text[19] below can be read.
  if (text.size() < 20) return std::nullopt;
  if (!Digits(text, 0, 4, year) || text[4] != '-' || !Digits(text, 5, 2, month) ||
      text[7] != '-' || !Digits(text, 8, 2, day) || text[10] != 'T' ||
      !Digits(text, 11, 2, hour) || text[13] != ':' || !Digits(text, 14, 2, minute) ||
      text[16] != ':' || !Digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  // Digits gives no negative numbers, so the time needs upper bounds only. The month is checked
  // before DaysInMonth uses it as an index.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }

  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    std::int64_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // ".5" adds 5 * 100'000'000. After nine digits scale is 0, so further ones are accepted but
      // add nothing.
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }

  std::int64_t offset_seconds = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om;
    if (!Digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !Digits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset_seconds = (oh * 60 + om) * 60;
    if (text[pos] == '-') offset_seconds = -offset_seconds;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  // Local time minus its offset is UTC: 14:00+02:00 is 12:00Z.
  const std::int64_t seconds = DaysFromCivil(year, static_cast<unsigned>(month),
                                             static_cast<unsigned>(day)) * 86400 +
                               hour * 3600 + minute * 60 + second - offset_seconds;
  // Must come before the range check, which year 1 would fail. It lets the zero time survive
  // formatting and parsing.
  if (seconds == kZeroInstantSeconds && nanos == 0) return Time();

  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond;
  constexpr std::int64_t kMinSeconds = std::numeric_limits<std::int64_t>::min() / kNanosPerSecond;
  // The outermost whole seconds are refused too: 9223372036 s still fits as nanoseconds, but
  // adding a fraction above .854775807 would overflow.
  if (seconds >= kMaxSeconds || seconds <= kMinSeconds) return std::nullopt;
  return Time::FromUnixNanos(seconds * kNanosPerSecond + nanos);
}

}  // namespace util
