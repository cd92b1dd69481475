#pragma once
// The chat relay's settings from the environment: REDIS_URL (see
// chat/redis_url.h), and the time bounds on reaching Redis,
// REDIS_CONNECT_TIMEOUT_MS and REDIS_COMMAND_TIMEOUT_MS, positive whole
// numbers of milliseconds (2000 each by default).
#include <string>

#include "chat/redis_relay.h"

namespace chat {

struct RelaySettingsOrError {
  RelaySettings settings;
  std::string error;  // empty when every setting was usable
};

// `url` is REDIS_URL or what replaces it.
RelaySettingsOrError RelaySettingsFromEnvironment(const std::string& url);

}  // namespace chat
