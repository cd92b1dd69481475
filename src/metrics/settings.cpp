/*
 * Turns two environment variables into listener settings, stopping at the first unusable one with
 * an error text. The port decides first: without it the defaults come back and the address is not
 * looked at.
 */
#include "metrics/settings.h"

#include <boost/asio/ip/address.hpp>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace metrics {

namespace {

// The whole text must be digits: "9100x" stops early at the x and is refused, "70000" parses but
// exceeds 65535.
std::optional<std::uint16_t> PortNumber(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string Settings::Endpoint() const {
  // Only IPv6 text has colons; brackets keep them apart from the port's.
  bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

SettingsOrError SettingsFromEnvironment() {
  SettingsOrError out;
  const char* port = std::getenv("METRICS_PORT");
  if (!port || !*port) return out;
  auto number = PortNumber(port);
  if (!number) {
    out.error = std::string("METRICS_PORT must be a port number from 1 to 65535, not \"") + port + "\"";
    return out;
  }
  out.settings.port = *number;
  const char* address = std::getenv("METRICS_ADDRESS");
  if (!address || !*address) return out;
  boost::system::error_code ec;
  // Parsed only to validate; the text is stored as given.
  boost::asio::ip::make_address(address, ec);
  if (ec) {
    out.error = std::string("METRICS_ADDRESS must be an IPv4 or IPv6 address, not \"") + address + "\"";
    return out;
  }
  out.settings.address = address;
  return out;
}

}  // namespace metrics
