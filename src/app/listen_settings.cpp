/*
 * Overwrites the port and address in Options with PORT and LISTEN_ADDRESS where those are set and
 * valid. The port is checked and stored first, so a refused address leaves the new port in place.
 */
#include "app/listen_settings.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace app {

namespace {

std::optional<std::uint16_t> PortNumber(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The range check comes before the cast: 65536 fits in unsigned but would wrap to 0 as a
  // uint16_t.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<std::string> ApplyListenSettings(Options& options) {
  if (const char* port = std::getenv("PORT")) {
    auto number = PortNumber(port);
    if (!number) return "PORT must be a TCP port number from 1 to 65535, not \"" + std::string(port) + "\"";
    options.port = *number;
  }
  if (const char* address = std::getenv("LISTEN_ADDRESS")) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(address, ec);
    if (ec) return "LISTEN_ADDRESS must be an IPv4 or IPv6 address, not \"" + std::string(address) + "\"";
    options.address = address;
  }
  return std::nullopt;
}

}  // namespace app
