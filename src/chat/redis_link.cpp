/*
 * Wraps one blocking hiredis connection. Open hands a link out only once it is connected, has its
 * time bounds and is authenticated; Publish then waits for the reply to its command. After
 * Subscribe, ReadArrived moves bytes from the socket into the reader inside hiredis, and
 * TakeMessages takes complete replies out of it. Call TakeMessages before the first wait on the
 * socket too, since messages may already have been read along with the subscription's
 * confirmation.
 */
#include "chat/redis_link.h"

#include <hiredis/hiredis.h>
#include <sys/time.h>

#include <cstring>

namespace chat {

namespace {

// Splits into whole seconds and the remaining microseconds: 2500 ms gives 2 s and 500000 us.
timeval TimeVal(std::chrono::milliseconds d) {
  return timeval{static_cast<time_t>(d.count() / 1000), static_cast<suseconds_t>(d.count() % 1000 * 1000)};
}

struct ReplyFree {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;

// Checks the type and count first, so that element[0] is only read from an array of the expected
// length.
bool IsPush(const redisReply& r, const char* kind, std::size_t elements) {
  return r.type == REDIS_REPLY_ARRAY && r.elements == elements && r.element[0]->type == REDIS_REPLY_STRING &&
         std::strcmp(r.element[0]->str, kind) == 0;
}

}  // namespace

util::Result<std::unique_ptr<RedisLink>, std::string> RedisLink::Open(const RedisAddress& address,
                                                                      const RedisTimeouts& timeouts) {
  redisContext* context = redisConnectWithTimeout(address.host.c_str(), address.port, TimeVal(timeouts.connect));
  if (!context) return std::string("out of memory");
  // The link owns the context from here on, so every failure return below also frees it.
  std::unique_ptr<RedisLink> link(new RedisLink(context));
  if (context->err) return link->Failure();
  // The command bound applies to each blocking socket read or write.
  if (redisSetTimeout(context, TimeVal(timeouts.command)) != REDIS_OK || redisEnableKeepAlive(context) != REDIS_OK) {
    return link->Failure();
  }
  if (!address.password.empty()) {
    std::vector<std::string_view> words{"AUTH"};
    // AUTH takes either the password alone or the user followed by the password.
    if (!address.user.empty()) words.push_back(address.user);
    words.push_back(address.password);
    if (auto failed = link->Command(words)) return "AUTH: " + *failed;
  }
  return link;
}

RedisLink::~RedisLink() { redisFree(context_); }

int RedisLink::fd() const { return context_->fd; }

std::string RedisLink::Failure() const { return context_->errstr[0] ? context_->errstr : "connection failed"; }

// One command and its reply; an error reply is a failure too.
std::optional<std::string> RedisLink::Command(const std::vector<std::string_view>& words) {
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  for (std::string_view w : words) {
    // Lengths travel beside the pointers, so a word may hold blanks or zero bytes and needs no
    // terminator.
    argv.push_back(w.data());
    lengths.push_back(w.size());
  }
  Reply reply(static_cast<redisReply*>(
      redisCommandArgv(context_, static_cast<int>(argv.size()), argv.data(), lengths.data())));
  // No reply means that the connection failed or timed out, while an error reply comes from a
  // server that refused the command.
  if (!reply) return Failure();
  if (reply->type == REDIS_REPLY_ERROR) return std::string(reply->str, reply->len);
  return std::nullopt;
}

std::optional<std::string> RedisLink::Publish(std::string_view channel, std::string_view payload) {
  return Command({"PUBLISH", channel, payload});
}

std::optional<std::string> RedisLink::Subscribe(std::string_view channel) {
  std::string name(channel);
  const char* argv[] = {"SUBSCRIBE", name.c_str()};
  const std::size_t lengths[] = {9, name.size()};
  Reply reply(static_cast<redisReply*>(redisCommandArgv(context_, 2, argv, lengths)));
  if (!reply) return Failure();
  // An error reply is not an array, so a refused subscription ends here too.
  if (!IsPush(*reply, "subscribe", 3)) return std::string("unexpected answer to SUBSCRIBE");
  return std::nullopt;
}

std::optional<std::string> RedisLink::SendPing() {
  int done = 0;
  if (redisAppendCommand(context_, "PING") != REDIS_OK) return Failure();
  // Appending only fills the output buffer; one write may send part of it, so this repeats until
  // it is empty.
  while (!done) {
    if (redisBufferWrite(context_, &done) != REDIS_OK) return Failure();
  }
  return std::nullopt;
}

std::optional<std::string> RedisLink::ReadArrived() {
  if (redisBufferRead(context_) != REDIS_OK) return Failure();
  return std::nullopt;
}

std::optional<std::string> RedisLink::TakeMessages(std::vector<std::string>& payloads) {
  for (;;) {
    void* raw = nullptr;
    if (redisGetReplyFromReader(context_, &raw) != REDIS_OK) return Failure();
    // Null means no complete reply is buffered; a partial one stays in the reader until more bytes
    // arrive.
    if (!raw) return std::nullopt;
    Reply reply(static_cast<redisReply*>(raw));
    if (IsPush(*reply, "message", 3) && reply->element[2]->type == REDIS_REPLY_STRING) {
      payloads.emplace_back(reply->element[2]->str, reply->element[2]->len);
    }
  }
}

}  // namespace chat
