#pragma once
// Live delivery of chat messages: one hub per conversation with open
// connections, and the registry that finds or makes it.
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
// Handlers see only `Hub`: a delivery path between several server processes
// can stand behind the same interface.
#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>

#include "util/time.h"

namespace controllers {

// A stored chat message on its way to the conversation's connections.
struct ChatMessage {
  std::string content;
  std::uint64_t sender_id = 0;
  std::string sender_name;  // empty when the sender's record could not be read
  std::uint64_t conversation_id = 0;
};

// The frame the server sends: {"type":"message","content":...,"sender_id":...,
// "sender_name":...,"timestamp":...,"conversation_id":...} and a line feed.
std::string RenderChatFrame(const ChatMessage& message, const util::Time& handled_at);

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

// The hubs of the conversations that have open connections. A hub lives as
// long as a connection (or a step in progress) holds it, and is then retired;
// a conversation never has two hubs at once.
class HubRegistry {
 public:
  HubRegistry();

  // The conversation's hub; a new one runs its steps in a strand of
  // `executor`. Finding and making are one step under the registry's lock.
  std::shared_ptr<Hub> getOrCreateHub(std::uint64_t conversation_id, const boost::asio::any_io_executor& executor);
  std::size_t LiveHubs() const;

  struct State;

 private:
  std::shared_ptr<State> state_;  // shared with the hubs, which leave it when retired
};

}  // namespace controllers
