#include "controllers/chat_hub.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <deque>
#include <unordered_set>
#include <vector>

#include "json/writer.h"
#include "util/log.h"

namespace controllers {

namespace asio = boost::asio;

std::string RenderChatFrame(const ChatMessage& message, const util::Time& handled_at) {
  json::Writer w;
  w.Reserve(message.content.size() + message.sender_name.size() + 128);
  w.BeginObject();
  w.Key("type");
  w.String("message");
  w.Key("content");
  w.String(message.content);
  w.Key("sender_id");
  w.Uint(message.sender_id);
  w.Key("sender_name");
  w.String(message.sender_name);
  w.Key("timestamp");
  w.Time(handled_at);
  w.Key("conversation_id");
  w.Uint(message.conversation_id);
  w.EndObject();
  std::string frame = w.Take();
  frame += '\n';
  return frame;
}

struct HubRegistry::State {
  mutable std::mutex mutex;
  std::unordered_map<std::uint64_t, std::weak_ptr<Hub>> hubs;
};

namespace {

class LocalHub : public Hub, public std::enable_shared_from_this<LocalHub> {
 public:
  LocalHub(asio::any_io_executor executor, std::uint64_t conversation_id,
           std::shared_ptr<HubRegistry::State> registry)
      : strand_(asio::make_strand(executor)), conversation_id_(conversation_id), registry_(std::move(registry)) {}

  ~LocalHub() override {
    std::lock_guard lock(registry_->mutex);
    auto it = registry_->hubs.find(conversation_id_);
    if (it != registry_->hubs.end() && it->second.expired()) registry_->hubs.erase(it);
  }

  void Register(std::shared_ptr<ChatClient> client, std::function<void()> taken) override {
    PostMembershipStep([self = shared_from_this(), client = std::move(client), taken = std::move(taken)] {
      self->clients_.insert(client);
      util::Log("Client " + std::to_string(client->UserID()) + " joined conversation " +
                std::to_string(self->conversation_id_));
      taken();
    });
  }

  void Unregister(std::shared_ptr<ChatClient> client, std::function<void()> taken) override {
    PostMembershipStep([self = shared_from_this(), client = std::move(client), taken = std::move(taken)] {
      self->Remove(client);
      taken();
    });
  }

  // The queue holds at most kBroadcastQueue messages; a caller that finds it
  // full is told when there is room. Its message joins the queue at once all
  // the same, so the order of the calls is the order of delivery; each
  // waiting caller (a connection's reader) has only this one message on its
  // way. A message joins the batch whose step has not begun yet, when there
  // is one and no connection came or went since it was made.
  void Broadcast(ChatMessage message, std::function<void()> queued) override {
    bool room;
    {
      std::lock_guard lock(queue_mutex_);
      room = ++waiting_ <= kBroadcastQueue;
      if (!room) held_back_.push_back(std::move(queued));
      if (!open_batch_ || open_batch_->size() >= kBatch) {
        open_batch_ = std::make_shared<std::vector<ChatMessage>>();
        open_batch_->reserve(4);
        asio::post(strand_, [self = shared_from_this(), batch = open_batch_] { self->Deliver(batch); });
      }
      open_batch_->push_back(std::move(message));
    }
    if (room) queued();
  }

 private:
  // A connection comes or goes: messages broadcast from now on are handled
  // after this step, never in a batch made before it.
  template <class Step>
  void PostMembershipStep(Step step) {
    std::lock_guard lock(queue_mutex_);
    open_batch_.reset();
    asio::post(strand_, std::move(step));
  }

  void Remove(const std::shared_ptr<ChatClient>& client) {
    if (clients_.erase(client) == 0) return;
    client->CloseSend();
    util::Log("Client " + std::to_string(client->UserID()) + " left conversation " +
              std::to_string(conversation_id_));
  }

  // One frame per message for everybody, offered together; a connection
  // whose queue is full is let go in a later step of this strand.
  void Deliver(const std::shared_ptr<std::vector<ChatMessage>>& batch) {
    {
      std::lock_guard lock(queue_mutex_);
      if (open_batch_ == batch) open_batch_.reset();  // later messages wait for the next step
    }
    std::vector<std::shared_ptr<const std::string>> frames;
    frames.reserve(batch->size());
    const util::Time handled_at = util::Time::Now();
    for (const ChatMessage& message : *batch)
      frames.push_back(std::make_shared<const std::string>(RenderChatFrame(message, handled_at)));
    for (const auto& client : clients_) {
      if (client->Offer(frames)) continue;
      asio::post(strand_, [self = shared_from_this(), client] { self->Remove(client); });
    }
    Delivered(frames.size());
  }

  // Messages left the queue: the longest-waiting callers get their places.
  void Delivered(std::size_t count) {
    std::vector<std::function<void()>> next;
    {
      std::lock_guard lock(queue_mutex_);
      waiting_ -= count;
      while (count-- > 0 && !held_back_.empty()) {
        next.push_back(std::move(held_back_.front()));
        held_back_.pop_front();
      }
    }
    for (auto& placed : next) placed();
  }

  asio::strand<asio::any_io_executor> strand_;
  std::uint64_t conversation_id_;
  std::shared_ptr<HubRegistry::State> registry_;
  std::unordered_set<std::shared_ptr<ChatClient>> clients_;  // touched only in the strand

  // Messages handled in one step, at most (and frames offered in one send).
  static constexpr std::size_t kBatch = 64;

  std::mutex queue_mutex_;
  std::size_t waiting_ = 0;  // messages posted and not yet delivered
  // The newest batch, while its step has not begun and nobody came or went.
  std::shared_ptr<std::vector<ChatMessage>> open_batch_;
  std::deque<std::function<void()>> held_back_;  // callers told once there is room
};

}  // namespace

HubRegistry::HubRegistry() : state_(std::make_shared<State>()) {}

std::shared_ptr<Hub> HubRegistry::getOrCreateHub(std::uint64_t conversation_id,
                                                 const asio::any_io_executor& executor) {
  std::lock_guard lock(state_->mutex);
  std::weak_ptr<Hub>& entry = state_->hubs[conversation_id];
  if (auto hub = entry.lock()) return hub;
  // A hub being retired has let go of its entry's object already; the new
  // one takes the entry, and the old one's destructor leaves it alone.
  auto hub = std::make_shared<LocalHub>(executor, conversation_id, state_);
  entry = hub;
  return hub;
}

std::size_t HubRegistry::LiveHubs() const {
  std::lock_guard lock(state_->mutex);
  std::size_t live = 0;
  for (const auto& [id, hub] : state_->hubs) live += hub.expired() ? 0 : 1;
  return live;
}

}  // namespace controllers
