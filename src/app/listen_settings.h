#pragma once
// Where the server listens, from the environment: PORT (default 8080) and
// LISTEN_ADDRESS (default all interfaces). Several instances on one machine
// each take a port of their own, usually on the loopback address behind a
// load balancer.
#include <optional>
#include <string>

#include "app/options.h"

namespace app {

// Sets `options`' port and address from the environment; the reason, ready
// to log, when a value is unusable.
std::optional<std::string> ApplyListenSettings(Options& options);

}  // namespace app
