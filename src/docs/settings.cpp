/*
 * Takes two settings from the environment, falling back to the defaults of the settings struct,
 * and separately checks the host's characters.
 */
#include "docs/settings.h"

#include <cstdlib>

namespace docs {

namespace {

std::string EnvOr(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  // A variable set to an empty string counts as unset.
  return value && *value ? value : fallback;
}

bool HostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_' || c == ':' || c == '[' || c == ']';
}

}  // namespace

Settings SettingsFromEnv() {
  Settings defaults;
  return Settings{EnvOr("SWAGGER_HOST", defaults.host), EnvOr("SWAGGER_UI_DIR", defaults.assets_dir)};
}

std::optional<std::string> CheckSettings(const Settings& settings) {
  // Colons and square brackets are accepted for ports and IPv6 addresses, as in "[::1]:8080".
  for (char c : settings.host)
    if (!HostCharacter(c)) return "SWAGGER_HOST must be a host name or address with an optional port";
  return std::nullopt;
}

}  // namespace docs
