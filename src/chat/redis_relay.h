#pragma once
// The chat relay between server instances that share one Redis: every
// instance publishes the messages stored through it on one channel
// ("events-api:chat:<db>", the database number of REDIS_URL keeping apart
// deployments that share a Redis, as pub/sub itself ignores it) and
// subscribes to it, and hands each message it receives to its own hub of
// that conversation, if it has one (no hub there means no connections).
//
// Redis gives every subscriber one order per channel, so while Redis is
// connected an instance delivers even its own messages only when they come
// back through the subscription: every connection of a conversation, on
// whichever instance, then sees its messages in the same order. When a
// message cannot be published (Redis is unreachable, the publish failed or
// the subscription is down) it is delivered here at once; the ledger
// (chat/relay_ledger.h) and the sender's sequence numbers make sure no
// connection gets a message twice.
//
// Redis work runs on the relay's own two threads, never on an I/O thread or
// a hub's strand: a publisher that takes messages from a bounded queue, and
// a subscriber. Each reconnects on its own after a failure, waiting
// `first_retry`, then twice as long each time up to `longest_retry`. The
// loss of Redis is logged once, and its return once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "chat/hub.h"
#include "chat/redis_link.h"
#include "chat/redis_url.h"
#include "chat/relay_ledger.h"
#include "util/unique_fd.h"

namespace chat {

struct RelaySettings {
  RedisAddress address;
  RedisTimeouts timeouts;
  std::chrono::milliseconds first_retry{100};
  std::chrono::milliseconds longest_retry{5000};
};

// A snapshot of the relay's counters, cheap to take from any thread.
struct RelayStats {
  std::uint64_t published = 0;         // messages Redis took
  std::uint64_t received = 0;          // messages that came through the subscription, own ones included
  std::uint64_t publish_failures = 0;  // messages that could not be published (delivered on this instance only)
  double last_lag_ms = 0;              // publish to receipt, of the latest message received
  double lag_ms_total = 0;             // the sum of that over every message received
  bool connected = false;              // publishing and subscribed
};

class RedisRelay {
 public:
  // Messages waiting for the publisher, at most.
  static constexpr std::size_t kPublishQueue = 1024;

  // Starts the two threads, which connect at once.
  explicit RedisRelay(RelaySettings settings);
  ~RedisRelay();  // Stop()
  RedisRelay(const RedisRelay&) = delete;
  RedisRelay& operator=(const RedisRelay&) = delete;

  // Ends the threads; messages published from now on are delivered on this
  // instance only.
  void Stop();

  // Sends a stored message to every instance, this one included. `queued`
  // as for Hub::Broadcast: at once while fewer than kPublishQueue wait,
  // otherwise once the publisher has taken one of them.
  void Publish(ChatMessage message, std::function<void()> queued);

  // Where the messages of a conversation go on this instance. A hub is
  // detached when it is retired; a newer hub of the conversation stays.
  void Attach(std::uint64_t conversation_id, std::weak_ptr<Hub> local);
  void Detach(std::uint64_t conversation_id);

  RelayStats Stats() const;

 private:
  struct Outgoing {
    std::uint64_t sequence;
    ChatMessage message;
  };
  enum class Link { kUnknown, kUp, kDown };

  void PublishLoop();
  bool NextOutgoing(Outgoing& next, std::optional<std::chrono::steady_clock::time_point> until);
  void Send(std::unique_ptr<RedisLink>& link, Outgoing item);
  std::optional<std::string> PublishRetried(std::unique_ptr<RedisLink>& link, const std::string& payload);
  void DrainHere();

  void SubscribeLoop();
  std::string Listen(RedisLink& link);
  void Receive(const std::string& payload);

  void PublisherLink(bool up, const std::string& why);
  void SubscriberLink(bool up, const std::string& why);
  void LinkChanged(const std::string& why);
  void DeliverHere(ChatMessage message);
  bool Stopping();
  void Pause(std::chrono::milliseconds d);

  const RelaySettings settings_;
  const std::string channel_;
  const std::string where_;  // host:port, for the log
  const std::uint64_t origin_;

  // The publisher's queue.
  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<Outgoing> queue_;
  std::deque<std::function<void()>> held_back_;
  std::uint64_t last_sequence_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;
  std::condition_variable stop_requested_;  // ends the threads' pauses
  util::UniqueFd wake_;                     // ends the subscriber's wait for Redis

  // Deliveries here, in one order, and what both threads know of Redis.
  std::mutex delivery_mutex_;
  RelayLedger ledger_;
  std::unordered_map<std::uint64_t, std::uint64_t> last_seen_;  // sender -> its latest sequence delivered
  bool publisher_up_ = false;
  bool subscriber_up_ = false;
  Link link_ = Link::kUnknown;
  bool ever_up_ = false;

  mutable std::mutex hubs_mutex_;
  std::unordered_map<std::uint64_t, std::weak_ptr<Hub>> hubs_;

  std::atomic<std::uint64_t> published_{0};
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::uint64_t> publish_failures_{0};
  std::atomic<std::uint64_t> last_lag_us_{0};
  std::atomic<std::uint64_t> lag_us_total_{0};
  std::atomic<bool> connected_{false};

  std::thread publisher_;
  std::thread subscriber_;
};

}  // namespace chat
