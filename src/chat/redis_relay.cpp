#include "chat/redis_relay.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "chat/relay_frame.h"
#include "util/crypto.h"
#include "util/log.h"
#include "util/time.h"

namespace chat {

namespace {

using Clock = std::chrono::steady_clock;

// The waits between attempts to reach Redis: first_retry, doubling up to
// longest_retry, back to first_retry once an attempt succeeds.
class Backoff {
 public:
  explicit Backoff(const RelaySettings& s) : first_(s.first_retry), longest_(s.longest_retry), next_(first_) {}
  std::chrono::milliseconds Next() {
    auto wait = next_;
    next_ = std::min(next_ * 2, longest_);
    return wait;
  }
  void Reset() { next_ = first_; }

 private:
  std::chrono::milliseconds first_, longest_, next_;
};

std::uint64_t RandomOrigin() {
  std::string bytes = util::RandomBytes(sizeof(std::uint64_t));
  std::uint64_t origin = 0;
  std::memcpy(&origin, bytes.data(), sizeof origin);
  return origin;
}

std::int64_t NowMicros() { return util::Time::Now().UnixNanos() / 1000; }

}  // namespace

RedisRelay::RedisRelay(RelaySettings settings)
    : settings_(std::move(settings)),
      channel_("events-api:chat:" + std::to_string(settings_.address.db)),
      where_(settings_.address.host + ":" + std::to_string(settings_.address.port)),
      origin_(RandomOrigin()),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  publisher_ = std::thread([this] { PublishLoop(); });
  subscriber_ = std::thread([this] { SubscribeLoop(); });
}

RedisRelay::~RedisRelay() { Stop(); }

void RedisRelay::Stop() {
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  queue_changed_.notify_all();
  stop_requested_.notify_all();
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof one);
  if (publisher_.joinable()) publisher_.join();
  if (subscriber_.joinable()) subscriber_.join();
}

void RedisRelay::Publish(ChatMessage message, std::function<void()> queued) {
  std::unique_lock lock(queue_mutex_);
  if (stopped_) {
    lock.unlock();
    {
      std::lock_guard delivery(delivery_mutex_);
      DeliverHere(std::move(message));
    }
    return queued();
  }
  const bool room = queue_.size() < kPublishQueue;
  if (!room) held_back_.push_back(std::move(queued));
  queue_.push_back({++last_sequence_, std::move(message)});
  lock.unlock();
  queue_changed_.notify_one();
  if (room) queued();
}

void RedisRelay::Attach(std::uint64_t conversation_id, std::weak_ptr<Hub> local) {
  std::lock_guard lock(hubs_mutex_);
  hubs_[conversation_id] = std::move(local);
}

void RedisRelay::Detach(std::uint64_t conversation_id) {
  std::lock_guard lock(hubs_mutex_);
  auto it = hubs_.find(conversation_id);
  if (it != hubs_.end() && it->second.expired()) hubs_.erase(it);
}

RelayStats RedisRelay::Stats() const {
  RelayStats s;
  s.published = published_.load(std::memory_order_relaxed);
  s.received = received_.load(std::memory_order_relaxed);
  s.publish_failures = publish_failures_.load(std::memory_order_relaxed);
  s.last_lag_ms = static_cast<double>(last_lag_us_.load(std::memory_order_relaxed)) / 1000.0;
  s.lag_ms_total = static_cast<double>(lag_us_total_.load(std::memory_order_relaxed)) / 1000.0;
  s.connected = connected_.load(std::memory_order_relaxed);
  return s;
}

// The publisher: one message at a time, in the order they were handed over.
void RedisRelay::PublishLoop() {
  std::unique_ptr<RedisLink> link;
  Backoff backoff(settings_);
  Clock::time_point next_attempt = Clock::now();
  for (;;) {
    if (!link && Clock::now() >= next_attempt) {
      auto opened = RedisLink::Open(settings_.address, settings_.timeouts);
      if (opened.ok()) {
        link = std::move(*opened);
        backoff.Reset();
        PublisherLink(true, "");
      } else {
        next_attempt = Clock::now() + backoff.Next();
        PublisherLink(false, opened.error());
      }
    }
    Outgoing item;
    if (!NextOutgoing(item, link ? std::nullopt : std::optional(next_attempt))) {
      if (Stopping()) return DrainHere();
      continue;
    }
    const bool had_link = link != nullptr;
    Send(link, std::move(item));
    if (had_link && !link) next_attempt = Clock::now() + backoff.Next();
  }
}

// Waits for the next message, or for `until` when given, or for the end.
bool RedisRelay::NextOutgoing(Outgoing& next, std::optional<Clock::time_point> until) {
  std::function<void()> placed;
  {
    std::unique_lock lock(queue_mutex_);
    auto ready = [&] { return stopping_ || !queue_.empty(); };
    if (until) {
      queue_changed_.wait_until(lock, *until, ready);
    } else {
      queue_changed_.wait(lock, ready);
    }
    if (stopping_ || queue_.empty()) return false;
    next = std::move(queue_.front());
    queue_.pop_front();
    if (!held_back_.empty()) {
      placed = std::move(held_back_.front());
      held_back_.pop_front();
    }
  }
  if (placed) placed();
  return true;
}

// Publishes one message; `link` is dropped when Redis could not take it,
// and the message is then delivered here.
void RedisRelay::Send(std::unique_ptr<RedisLink>& link, Outgoing item) {
  const std::uint64_t sequence = item.sequence;
  const std::string payload = EncodeRelayFrame({origin_, sequence, NowMicros(), item.message});
  if (!link) {
    publish_failures_.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(delivery_mutex_);
    return DeliverHere(std::move(item.message));
  }
  {
    std::lock_guard lock(delivery_mutex_);
    if (auto now = ledger_.Publishing(sequence, std::move(item.message))) DeliverHere(std::move(*now));
  }
  if (auto failed = PublishRetried(link, payload)) {
    publish_failures_.fetch_add(1, std::memory_order_relaxed);
    PublisherLink(false, *failed);
    std::lock_guard lock(delivery_mutex_);
    if (auto now = ledger_.PublishFailed(sequence)) DeliverHere(std::move(*now));
    return;
  }
  published_.fetch_add(1, std::memory_order_relaxed);
}

// A link that went stale while idle (Redis restarted, say) fails its first
// command: one more try on a fresh link. Should both tries reach Redis, the
// receivers drop the second copy by its sequence number.
std::optional<std::string> RedisRelay::PublishRetried(std::unique_ptr<RedisLink>& link, const std::string& payload) {
  if (!link->Publish(channel_, payload)) return std::nullopt;
  link.reset();
  auto opened = RedisLink::Open(settings_.address, settings_.timeouts);
  if (!opened.ok()) return opened.error();
  link = std::move(*opened);
  std::optional<std::string> failed = link->Publish(channel_, payload);
  if (failed) link.reset();
  return failed;
}

// The end: what still waits is delivered here, and every caller told.
void RedisRelay::DrainHere() {
  std::deque<Outgoing> left;
  std::deque<std::function<void()>> callers;
  {
    std::lock_guard lock(queue_mutex_);
    stopped_ = true;
    left.swap(queue_);
    callers.swap(held_back_);
  }
  {
    std::lock_guard lock(delivery_mutex_);
    for (Outgoing& item : left) DeliverHere(std::move(item.message));
  }
  for (auto& placed : callers) placed();
}

// The subscriber: connect, subscribe, hand on what arrives until the link
// fails, then again after a pause.
void RedisRelay::SubscribeLoop() {
  Backoff backoff(settings_);
  while (!Stopping()) {
    std::string why;
    auto opened = RedisLink::Open(settings_.address, settings_.timeouts);
    if (!opened.ok()) {
      why = opened.error();
    } else if (auto failed = (*opened)->Subscribe(channel_)) {
      why = *failed;
    } else {
      backoff.Reset();
      SubscriberLink(true, "");
      why = Listen(**opened);
    }
    SubscriberLink(false, why);
    if (why.empty()) return;  // stopping
    Pause(backoff.Next());
  }
}

// Until the link fails (why) or the relay stops (empty). A link that stays
// silent for the command time bound is pinged, and given as long again to
// answer.
std::string RedisRelay::Listen(RedisLink& link) {
  const std::chrono::milliseconds bound = settings_.timeouts.command;
  Clock::time_point heard = Clock::now();
  Clock::time_point pinged;
  bool ping_out = false;
  std::vector<std::string> payloads;
  for (;;) {
    payloads.clear();
    if (auto failed = link.TakeMessages(payloads)) return *failed;
    for (const std::string& payload : payloads) Receive(payload);

    pollfd fds[2] = {{link.fd(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(bound.count()));
    if (fds[1].revents != 0 || (ready == 0 && Stopping())) return "";
    const Clock::time_point now = Clock::now();
    if (ready > 0 && fds[0].revents != 0) {
      if (auto failed = link.ReadArrived()) return *failed;
      heard = now;
      ping_out = false;
      continue;
    }
    if (ping_out && now - pinged >= bound) return "no answer to a ping";
    if (!ping_out && now - heard >= bound) {
      if (auto failed = link.SendPing()) return *failed;
      pinged = now;
      ping_out = true;
    }
  }
}

void RedisRelay::Receive(const std::string& payload) {
  std::optional<RelayFrame> frame = DecodeRelayFrame(payload);
  if (!frame) return;
  const std::uint64_t lag = static_cast<std::uint64_t>(std::max<std::int64_t>(0, NowMicros() - frame->sent_at_us));
  received_.fetch_add(1, std::memory_order_relaxed);
  last_lag_us_.store(lag, std::memory_order_relaxed);
  lag_us_total_.fetch_add(lag, std::memory_order_relaxed);

  std::lock_guard lock(delivery_mutex_);
  if (frame->origin == origin_) {
    if (auto mine = ledger_.CameBack(frame->sequence)) DeliverHere(std::move(*mine));
    return;
  }
  std::uint64_t& last = last_seen_[frame->origin];
  if (frame->sequence <= last) return;
  last = frame->sequence;
  DeliverHere(std::move(frame->message));
}

void RedisRelay::PublisherLink(bool up, const std::string& why) {
  std::lock_guard lock(delivery_mutex_);
  publisher_up_ = up;
  LinkChanged(why);
}

// A subscription that ends delivers here what still waits for its copy.
void RedisRelay::SubscriberLink(bool up, const std::string& why) {
  std::lock_guard lock(delivery_mutex_);
  subscriber_up_ = up;
  if (up) {
    ledger_.Subscribed();
  } else {
    for (ChatMessage& message : ledger_.Unsubscribed()) DeliverHere(std::move(message));
  }
  LinkChanged(why);
}

// Under delivery_mutex_. Logs the first connection, each loss (with the
// reason of the failure that showed it) and each return, once.
void RedisRelay::LinkChanged(const std::string& why) {
  const bool up = publisher_up_ && subscriber_up_;
  connected_.store(up, std::memory_order_relaxed);
  if (up && link_ != Link::kUp) {
    util::Log(!ever_up_ ? "Chat relay connected to Redis at " + where_
                  : "Chat relay reconnected to Redis at " + where_ + ": chat reaches every instance again");
    link_ = Link::kUp;
    ever_up_ = true;
  } else if (!up && link_ != Link::kDown && !why.empty()) {
    util::Log((ever_up_ ? "Chat relay lost Redis at " : "Chat relay cannot reach Redis at ") + where_ + " (" + why +
              "): chat reaches this instance's connections only until it is back");
    link_ = Link::kDown;
  }
}

// Under delivery_mutex_, so that every delivery here keeps one order.
void RedisRelay::DeliverHere(ChatMessage message) {
  std::shared_ptr<Hub> hub;
  {
    std::lock_guard lock(hubs_mutex_);
    auto it = hubs_.find(message.conversation_id);
    if (it != hubs_.end()) hub = it->second.lock();
  }
  if (hub) hub->Broadcast(std::move(message), [] {});
}

bool RedisRelay::Stopping() {
  std::lock_guard lock(queue_mutex_);
  return stopping_;
}

void RedisRelay::Pause(std::chrono::milliseconds d) {
  std::unique_lock lock(queue_mutex_);
  stop_requested_.wait_for(lock, d, [&] { return stopping_; });
}

}  // namespace chat
