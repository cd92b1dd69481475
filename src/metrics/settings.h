#pragma once
// Where the metrics listener listens, if at all. It is off unless
// METRICS_PORT is set; it listens on the loopback address unless
// METRICS_ADDRESS names another, so the figures are not open to the network
// by default.
#include <cstdint>
#include <string>

namespace metrics {

struct Settings {
  std::uint16_t port = 0;  // 0: no metrics listener
  std::string address = "127.0.0.1";

  bool enabled() const { return port != 0; }
  // "127.0.0.1:9100", "[::1]:9100".
  std::string Endpoint() const;
  bool operator==(const Settings&) const = default;
};

// METRICS_PORT (a port number from 1 to 65535; unset or empty: off) and
// METRICS_ADDRESS (an IPv4 or IPv6 address; default 127.0.0.1). Anything
// else is refused with a message naming the variable.
struct SettingsOrError {
  Settings settings;
  std::string error;  // empty when both settings were usable
};
SettingsOrError SettingsFromEnvironment();

}  // namespace metrics
