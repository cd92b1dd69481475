#include "util/time.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

namespace util {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerMilli = 1'000'000;

// Floor division and the matching non-negative remainder.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Unix seconds of the zero time's instant, 0001-01-01T00:00:00Z.
constexpr std::int64_t kZeroInstantSeconds = -62135596800;

struct Split {
  std::int64_t seconds;  // floor of the Unix time in seconds
  int nanos;             // 0 .. 999'999'999
};

Split SplitNanos(std::int64_t ns) {
  const std::int64_t s = FloorDiv(ns, kNanosPerSecond);
  return {s, static_cast<int>(ns - s * kNanosPerSecond)};
}

std::tm LocalTm(std::int64_t seconds) {
  std::tm tm{};
  const std::time_t t = static_cast<std::time_t>(seconds);
  localtime_r(&t, &tm);
  return tm;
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
  if (lt.year == 0 && lt.month == 0 && lt.day == 0) return Time();
  std::tm tm{};
  tm.tm_year = lt.year - 1900;
  tm.tm_mon = lt.month - 1;
  tm.tm_mday = lt.day;
  tm.tm_hour = lt.hour;
  tm.tm_min = lt.minute;
  tm.tm_sec = lt.second;
  tm.tm_isdst = -1;
  const std::time_t seconds = mktime(&tm);
  return FromUnixNanos(static_cast<std::int64_t>(seconds) * kNanosPerSecond + lt.nanosecond);
}

LocalTime Time::ToLocal() const {
  if (!set_) return LocalTime{};
  const Split split = SplitNanos(ns_);
  const std::tm tm = LocalTm(split.seconds);
  LocalTime lt;
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  lt.nanosecond = split.nanos;
  return lt;
}

std::int64_t Time::UnixSeconds() const { return FloorDiv(ns_, kNanosPerSecond); }

Time Time::RoundToMillis() const {
  if (!set_) return *this;
  std::int64_t q = ns_ / kNanosPerMilli;
  const std::int64_t r = ns_ % kNanosPerMilli;
  if (r >= kNanosPerMilli / 2) ++q;
  if (r <= -kNanosPerMilli / 2) --q;
  return FromUnixNanos(q * kNanosPerMilli);
}

std::string FormatRFC3339(const Time& t) {
  if (t.IsZero()) return "0001-01-01T00:00:00Z";
  const Split split = SplitNanos(t.UnixNanos());
  const std::tm tm = LocalTm(split.seconds);

  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<std::size_t>(n));

  if (split.nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09d", split.nanos);
    std::string_view f(frac);
    while (f.back() == '0') f.remove_suffix(1);
    out += f;
  }

  const long offset = tm.tm_gmtoff;  // seconds east of UTC
  if (offset == 0) {
    out += 'Z';
  } else {
    long minutes = offset / 60;
    char sign = '+';
    if (minutes < 0) {
      sign = '-';
      minutes = -minutes;
    }
    n = std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, minutes / 60, minutes % 60);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string FormatLogStamp(const Time& t) {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  if (!t.IsZero()) {
    const std::tm tm = LocalTm(t.UnixSeconds());
    year = tm.tm_year + 1900;
    month = tm.tm_mon + 1;
    day = tm.tm_mday;
    hour = tm.tm_hour;
    minute = tm.tm_min;
    second = tm.tm_sec;
  }
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", year, month, day,
                              hour, minute, second);
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<Time> ParseRFC3339(std::string_view text) {
  // 2006-01-02T15:04:05
  int year, month, day, hour, minute, second;
  if (text.size() < 20) return std::nullopt;
  if (!Digits(text, 0, 4, year) || text[4] != '-' || !Digits(text, 5, 2, month) ||
      text[7] != '-' || !Digits(text, 8, 2, day) || text[10] != 'T' ||
      !Digits(text, 11, 2, hour) || text[13] != ':' || !Digits(text, 14, 2, minute) ||
      text[16] != ':' || !Digits(text, 17, 2, second)) {
    return std::nullopt;
  }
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

  const std::int64_t seconds = DaysFromCivil(year, static_cast<unsigned>(month),
                                             static_cast<unsigned>(day)) * 86400 +
                               hour * 3600 + minute * 60 + second - offset_seconds;
  if (seconds == kZeroInstantSeconds && nanos == 0) return Time();

  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond;
  constexpr std::int64_t kMinSeconds = std::numeric_limits<std::int64_t>::min() / kNanosPerSecond;
  if (seconds >= kMaxSeconds || seconds <= kMinSeconds) return std::nullopt;
  return Time::FromUnixNanos(seconds * kNanosPerSecond + nanos);
}

}  // namespace util
