#include "chat/relay_settings.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace chat {

namespace {

// False (with the error set) when the variable is set but not a positive
// whole number of milliseconds, at most an hour.
bool ReadMilliseconds(const char* name, std::chrono::milliseconds& target, std::string& error) {
  const char* text = std::getenv(name);
  if (!text) return true;
  std::string_view t(text);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || value == 0 || value > 3'600'000) {
    error = std::string(name) + " must be a positive whole number of milliseconds, not \"" + text + "\"";
    return false;
  }
  target = std::chrono::milliseconds(value);
  return true;
}

}  // namespace

RelaySettingsOrError RelaySettingsFromEnvironment(const std::string& url) {
  RelaySettingsOrError out;
  RedisAddressOrError address = ParseRedisUrl(url);
  if (!address.error.empty()) {
    out.error = "REDIS_URL is malformed: " + address.error;
    return out;
  }
  out.settings.address = address.address;
  ReadMilliseconds("REDIS_CONNECT_TIMEOUT_MS", out.settings.timeouts.connect, out.error) &&
      ReadMilliseconds("REDIS_COMMAND_TIMEOUT_MS", out.settings.timeouts.command, out.error);
  return out;
}

}  // namespace chat
