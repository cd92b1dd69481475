#pragma once
// What a relay knows of its own messages on their way through Redis, so that
// each reaches this instance's connections exactly once and, while the
// subscription is live, in the order Redis gives every instance.
//
// While the relay is subscribed, a message it publishes waits here and is
// delivered when it comes back through the subscription. A message that
// cannot wait for that is delivered at once instead and forgotten, so a copy
// that comes back later after all is dropped:
// - the subscription is down when the message is published;
// - the publish failed (it may still have reached Redis);
// - the subscription ended before the message came back.
// Not thread-safe: the relay calls it under its own lock.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "chat/hub.h"

namespace chat {

class RelayLedger {
 public:
  // A message about to be published. It comes back at once (deliver it now)
  // when the subscription is down; otherwise it waits for its copy.
  std::optional<ChatMessage> Publishing(std::uint64_t sequence, ChatMessage message);
  // The publish failed: the message, when it is still waiting (deliver it now).
  std::optional<ChatMessage> PublishFailed(std::uint64_t sequence);
  // Its copy came through the subscription: the message, when it is still
  // waiting (deliver it now); nothing when it was delivered already.
  std::optional<ChatMessage> CameBack(std::uint64_t sequence);

  void Subscribed() { subscribed_ = true; }
  // The subscription ended: every waiting message, in publishing order.
  std::vector<ChatMessage> Unsubscribed();

  std::size_t Waiting() const { return waiting_.size(); }

 private:
  bool subscribed_ = false;
  std::map<std::uint64_t, ChatMessage> waiting_;
};

}  // namespace chat
