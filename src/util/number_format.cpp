/*
 * Picks the notation by magnitude, has std::to_chars find the shortest digits, then trims a padded
 * exponent.
 */
#include "util/number_format.h"

#include <charconv>
#include <cmath>

namespace util {

std::string FormatDouble(double v) {
  if (!std::isfinite(v)) return "null";
  const double abs = std::fabs(v);
  const bool exponent = abs != 0 && (abs < 1e-6 || abs >= 1e21);
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v,
                                 exponent ? std::chars_format::scientific : std::chars_format::fixed);
  (void)ec;
  std::string out(buf, end);
  if (exponent) {
    // "1e-07" -> "1e-7", as Go's encoder does; "1e+21" stays.
    const std::size_t n = out.size();
    // "1.5e-07" has '0' at n - 2 and becomes "1.5e-7"; "1e-10" has '1' there and stays.
    if (n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') out.erase(n - 2, 1);
  }
  return out;
}

}  // namespace util
