#pragma once
// One time type for the whole system: nanosecond precision, a distinct zero
// value, and conversions to and from the server's local wall clock.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// Broken-down local wall-clock time (what DATETIME columns hold).
struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int nanosecond = 0;
};

class Time {
 public:
  Time() = default;  // the zero time (written "0001-01-01T00:00:00Z")

  static Time FromUnixNanos(std::int64_t ns);
  static Time FromUnixSeconds(std::int64_t s) { return FromUnixNanos(s * 1'000'000'000LL); }
  static Time Now();  // the system clock, full precision

  // The local wall-clock reading interpreted in the process's time zone
  // (mktime with tm_isdst = -1). An all-zero date (year, month and day 0, as
  // MySQL's zero DATETIME) gives the zero time.
  static Time FromLocal(const LocalTime& lt);
  // The zero time gives an all-zero LocalTime.
  LocalTime ToLocal() const;

  bool IsZero() const { return !set_; }
  std::int64_t UnixNanos() const { return ns_; }
  std::int64_t UnixSeconds() const;  // cut down to the whole second

  Time RoundToMillis() const;
  Time AddNanos(std::int64_t ns) const { return FromUnixNanos(ns_ + ns); }
  Time AddSeconds(std::int64_t s) const { return AddNanos(s * 1'000'000'000LL); }

  friend bool operator==(const Time&, const Time&) = default;
  friend auto operator<=>(const Time& a, const Time& b) {
    if (a.set_ != b.set_) return a.set_ <=> b.set_;
    return a.ns_ <=> b.ns_;
  }

 private:
  bool set_ = false;
  std::int64_t ns_ = 0;
};

// RFC 3339 in the local zone: fraction only when non-zero, trailing zeros
// dropped, "Z" when the local offset is zero, else "+hh:mm" / "-hh:mm".
std::string FormatRFC3339(const Time& t);

// "2024/03/09 14:05:07" in local time (process log and diagnostics prefix).
std::string FormatLogStamp(const Time& t);

// Reads RFC 3339 text: "2024-03-05T14:07:09Z", "2024-03-05T14:07:09.12+01:00".
// Upper-case "T" and "Z", or a "+hh:mm" / "-hh:mm" offset; an optional
// fraction of the second ("." and 1 or more digits; digits past the ninth are
// cut off). The instant "0001-01-01T00:00:00Z" reads as the zero time. Returns
// nullopt for anything else, including instants outside the range of Time
// (about 1678 to 2262).
std::optional<Time> ParseRFC3339(std::string_view text);

}  // namespace util
