/*
 * Settles an instance's settings one after another, starting from the defaults in
 * InstanceSettings. A choice in Options wins over the environment and is taken without a range or
 * syntax check; otherwise a variable's text is checked before it replaces the default. The readers
 * share one convention: true means go on, with the target possibly untouched, and false means the
 * error text is set.
 */
#include "app/instance_settings.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace app {

namespace {

std::optional<std::size_t> WholeNumber(std::string_view text, std::size_t least, std::size_t most) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // For an unsigned type from_chars accepts no sign or leading space and stops at the first
  // non-digit, so the end check refuses "80x", which would otherwise read as 80.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < least || value > most) return std::nullopt;
  return value;
}

// Reads one variable into `target`; false (with the error set) when it is
// set but not a whole number from `least` to `most`.
bool ReadNumber(const char* name, std::size_t least, std::size_t most, std::size_t& target, std::string& error) {
  const char* text = std::getenv(name);
  if (!text) return true;
  auto value = WholeNumber(text, least, most);
  if (!value) {
    error = std::string(name) + " must be a whole number from " + std::to_string(least) + " to " +
            std::to_string(most) + ", not \"" + text + "\"";
    return false;
  }
  target = *value;
  return true;
}

bool ReadPort(const Options& options, std::uint16_t& target, std::string& error) {
  // A port equal to the default counts as not chosen, so PORT still applies when Options holds
  // 8080; a chosen 0 passes through, though PORT itself must be at least 1.
  if (options.port != Options{}.port) {
    target = options.port;
    return true;
  }
  std::size_t port = target;
  if (!ReadNumber("PORT", 1, 65535, port, error)) return false;
  target = static_cast<std::uint16_t>(port);
  return true;
}

bool ReadAddress(const Options& options, std::string& target, std::string& error) {
  if (options.address != Options{}.address) {
    target = options.address;
    return true;
  }
  const char* text = std::getenv("LISTEN_ADDRESS");
  if (!text) return true;
  boost::system::error_code ec;
  // Parsed only to check the syntax; target keeps the text as it was written.
  boost::asio::ip::make_address(text, ec);
  if (ec) {
    error = "LISTEN_ADDRESS must be an IPv4 or IPv6 address, not \"" + std::string(text) + "\"";
    return false;
  }
  target = text;
  return true;
}

bool ReadThreads(const std::optional<std::size_t>& chosen, const char* name, std::size_t least, std::size_t& target,
                 std::string& error) {
  if (chosen) {
    target = *chosen;
    return true;
  }
  return ReadNumber(name, least, kMostHandlerThreads, target, error);
}

bool ReadDrainTime(const Options& options, std::chrono::milliseconds& target, std::string& error) {
  if (options.drain_time) {
    target = *options.drain_time;
    return true;
  }
  // ReadNumber works in whole seconds, so the default goes in as 10 and comes back as 10000 ms
  // when DRAIN_SECONDS is unset.
  std::size_t seconds = static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::seconds>(target).count());
  if (!ReadNumber("DRAIN_SECONDS", 0, kMostDrainSeconds, seconds, error)) return false;
  target = std::chrono::seconds(seconds);
  return true;
}

bool ReadUploadsDir(const Options& options, std::string& target, std::string& error) {
  if (options.uploads_dir) {
    target = *options.uploads_dir;
    return true;
  }
  const char* dir = std::getenv("UPLOADS_DIR");
  if (!dir) return true;
  if (!*dir) {
    error = "UPLOADS_DIR must name a directory, not be empty";
    return false;
  }
  target = dir;
  return true;
}

}  // namespace

InstanceSettingsOrError InstanceSettingsFor(const Options& options) {
  InstanceSettingsOrError out;
  InstanceSettings& s = out.settings;
  // The && chain stops at the first failure, so error names one variable and the settings after it
  // keep their defaults.
  ReadAddress(options, s.address, out.error) && ReadPort(options, s.port, out.error) &&
      ReadThreads(options.handler_threads, "HANDLER_THREADS", 1, s.handler_threads, out.error) &&
      ReadThreads(options.write_handler_threads, "WRITE_HANDLER_THREADS", 0, s.write_handler_threads, out.error) &&
      ReadDrainTime(options, s.drain_time, out.error) && ReadUploadsDir(options, s.uploads_dir, out.error);
  return out;
}

}  // namespace app
