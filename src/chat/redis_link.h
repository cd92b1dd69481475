#pragma once
// One connection to Redis through libhiredis, used by one thread at a time:
// the commands the chat relay sends, each with its time bound, and the
// reading of a subscription's messages as they arrive.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/redis_url.h"
#include "util/result.h"

struct redisContext;

namespace chat {

struct RedisTimeouts {
  std::chrono::milliseconds connect{2000};
  std::chrono::milliseconds command{2000};
};

class RedisLink {
 public:
  // Connected (and authenticated when the address has a password), or why not.
  static util::Result<std::unique_ptr<RedisLink>, std::string> Open(const RedisAddress& address,
                                                                    const RedisTimeouts& timeouts);
  ~RedisLink();
  RedisLink(const RedisLink&) = delete;
  RedisLink& operator=(const RedisLink&) = delete;

  // Each returns why it failed, nothing on success. After a failure the link
  // is unusable.
  std::optional<std::string> Publish(std::string_view channel, std::string_view payload);
  // From here on the link only receives (and answers pings).
  std::optional<std::string> Subscribe(std::string_view channel);
  // Sends a ping without waiting for its answer.
  std::optional<std::string> SendPing();
  // Reads what has arrived; call when the socket is readable.
  std::optional<std::string> ReadArrived();
  // Appends the payloads of the messages read so far, in order; pings'
  // answers and other replies are taken and dropped.
  std::optional<std::string> TakeMessages(std::vector<std::string>& payloads);

  int fd() const;

 private:
  explicit RedisLink(redisContext* context) : context_(context) {}
  std::optional<std::string> Command(const std::vector<std::string_view>& words);
  std::string Failure() const;

  redisContext* context_;
};

}  // namespace chat
