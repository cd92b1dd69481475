/*
 * Builds the limits from their defaults and the environment, stopping at the first unusable
 * variable. Each text goes through one strict parser and then a converter to the field's type.
 * Values read before a failure stay in the result, so a caller must look at the error string
 * first.
 */
#include "web/edge_limits.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace web {

namespace {

// A positive whole number, or nothing.
std::optional<std::uint64_t> PositiveNumber(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first character that is no digit, so the end check refuses "60s"; "-5",
  // an empty text and numbers beyond 64 bits fail as well.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

// Reads one variable into `target` through `convert`; false (with the error
// set) when it is set but unusable.
template <class T, class Convert>
bool Read(const char* name, T& target, std::string& error, Convert convert) {
  const char* text = std::getenv(name);
  if (!text) return true;
  auto value = PositiveNumber(text);
  // One year, 31,536,000 seconds, applied to time bounds only; it keeps the conversion to
  // milliseconds far from overflow.
  constexpr std::uint64_t kMostSeconds = 365ull * 24 * 3600;
  if (!value || (std::is_same_v<T, EdgeLimits::Duration> && *value > kMostSeconds)) {
    error = std::string(name) + " must be a positive whole number, not \"" + text + "\"";
    return false;
  }
  target = convert(*value);
  return true;
}

}  // namespace

EdgeLimits::Duration EdgeLimits::CheckPeriod() const {
  // With the defaults this gives 60 seconds.
  return std::min({head, body_idle, request, keep_alive, send_idle});
}

EdgeLimitsOrError EdgeLimitsFromEnvironment() {
  EdgeLimitsOrError out;
  EdgeLimits& l = out.limits;
  auto seconds = [](std::uint64_t s) { return std::chrono::duration_cast<EdgeLimits::Duration>(std::chrono::seconds(s)); };
  auto bytes = [](std::uint64_t b) { return b; };
  Read("HTTP_HEAD_TIMEOUT", l.head, out.error, seconds) && Read("HTTP_BODY_TIMEOUT", l.body_idle, out.error, seconds) &&
      Read("HTTP_REQUEST_TIMEOUT", l.request, out.error, seconds) &&
      Read("HTTP_KEEPALIVE_TIMEOUT", l.keep_alive, out.error, seconds) &&
      Read("HTTP_SEND_TIMEOUT", l.send_idle, out.error, seconds) &&
      Read("BODY_MEMORY_LIMIT", l.body_memory, out.error, bytes) &&
      Read("UPLOAD_DISK_LIMIT", l.upload_disk, out.error, bytes);
  return out;
}

}  // namespace web
