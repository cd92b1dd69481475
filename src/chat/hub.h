#pragma once
// Live delivery of chat messages: what a hub is to the connections of one
// conversation (the registry finds or makes it, see chat/hub_registry.h).
//
// A hub owns the set of its conversation's open connections. Everything it
// does runs in its own strand, one step at a time: taking a connection in,
// letting one go, and delivering stored messages, each as one frame offered
// to every connection's send queue without waiting. A connection whose queue
// is full misses that frame and is let go, so a slow reader never holds up
// the others. Frames reach each connection in the order the hub handled them.
// Messages that arrive while the hub is still busy with earlier ones are
// delivered together, in one offer (and one send) per connection, so a hub
// that falls behind catches up instead of falling further behind.
//
// Handlers and connections see only `Hub`: the in-process hub
// (chat/local_hub.h) or a delivery path between several server processes
// stand behind the same interface.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace chat {

// A stored chat message on its way to the conversation's connections.
struct ChatMessage {
  std::string content;
  std::uint64_t sender_id = 0;
  std::string sender_name;  // empty when the sender's record could not be read
  std::uint64_t conversation_id = 0;
};

// What a hub needs of one open connection.
class ChatClient {
 public:
  virtual ~ChatClient() = default;
  virtual std::uint64_t UserID() const = 0;
  // Queues frames in order without waiting; false when the queue filled up
  // before it took them all.
  virtual bool Offer(std::span<const std::shared_ptr<const std::string>> frames) = 0;
  // No more frames: send what is queued, then end the connection.
  virtual void CloseSend() = 0;
};

class Hub {
 public:
  // Messages waiting in a hub to be delivered, at most.
  static constexpr std::size_t kBroadcastQueue = 256;

  virtual ~Hub() = default;
  // `taken` runs once the hub has done the step.
  virtual void Register(std::shared_ptr<ChatClient> client, std::function<void()> taken) = 0;
  // Letting go of a connection that is not (or no longer) in the set does nothing.
  virtual void Unregister(std::shared_ptr<ChatClient> client, std::function<void()> taken) = 0;
  // `queued` runs once the message has its place among the messages waiting
  // to be delivered: at once (before Broadcast returns) while fewer than
  // kBroadcastQueue wait, otherwise as soon as the hub has delivered one of
  // them. Messages are delivered in the order of the calls.
  virtual void Broadcast(ChatMessage message, std::function<void()> queued) = 0;
};

}  // namespace chat
