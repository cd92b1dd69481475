/*
 * Turns seconds since the epoch into HTTP date text and back, both in UTC, and keeps the current
 * second's text per thread.
 */
#include "web/http_date.h"

namespace web {

std::string FormatHttpDate(std::time_t t) {
  std::tm tm;
  gmtime_r(&t, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

// The reference stays valid for the thread's life, but a call in a later second changes its text,
// so copy it to keep it.
const std::string& CurrentHttpDate() {
  thread_local std::time_t formatted_at = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != formatted_at) {
    text = FormatHttpDate(now);
    formatted_at = now;
  }
  return text;
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  if (text.size() > 64) return std::nullopt;
  std::string s(text);
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    std::tm tm{};
    const char* end = strptime(s.c_str(), format, &tm);
    if (end && *end == '\0') return timegm(&tm);
  }
  return std::nullopt;
}

}  // namespace web
