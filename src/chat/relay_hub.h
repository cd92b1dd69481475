#pragma once
// The hub of a conversation when several server instances share it through
// Redis (chat/redis_relay.h): connections join this instance's own hub of
// the conversation, and a stored message goes out through the relay, which
// brings it back to that hub (and to the conversation's hubs on every other
// instance).
#include <memory>

#include "chat/hub_registry.h"
#include "chat/redis_relay.h"

namespace chat {

// A factory for HubRegistry that makes relaying hubs.
HubFactory RelayHubFactory(std::shared_ptr<RedisRelay> relay);

}  // namespace chat
