/*
 * Renders a Time as local date and time, optional fraction, offset and zone name, appending the
 * pieces through one reused buffer.
 */
#include "util/zone_stamp.h"

#include <cstdio>
#include <ctime>

namespace util {

std::string FormatWithZoneName(const Time& t) {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  const std::int64_t seconds = t.UnixSeconds();
  const std::int64_t nanos = t.UnixNanos() - seconds * kNanosPerSecond;

  // The zone's name is only known to the C library.
  std::time_t at = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!localtime_r(&at, &tm)) return {};

  char text[96];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(text, n);
  if (nanos != 0) {
    std::snprintf(text, sizeof text, "%09lld", static_cast<long long>(nanos));
    std::string fraction(text);
    // At least one digit is not '0' here, as nanos is non-zero: 250000000 becomes "25", and
    // 5000000, padded to "005000000", becomes "005".
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += "." + fraction;
  }
  const long offset_minutes = tm.tm_gmtoff / 60;
  // The sign is printed apart, so -210 minutes gives "-0330" and not a minus in both the hour and
  // minute fields.
  const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  n = std::snprintf(text, sizeof text, " %c%02ld%02ld %s", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                    magnitude % 60, tm.tm_zone ? tm.tm_zone : "");
  return out + std::string(text, n);
}

}  // namespace util
