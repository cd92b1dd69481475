#include "chat/local_hub.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <deque>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "chat/outgoing_frame.h"
#include "util/log.h"

namespace chat {

namespace asio = boost::asio;

namespace {

class LocalHub : public Hub, public std::enable_shared_from_this<LocalHub> {
 public:
  LocalHub(asio::any_io_executor executor, std::uint64_t conversation_id, HubRetired retired)
      : strand_(asio::make_strand(executor)), conversation_id_(conversation_id), retired_(std::move(retired)) {}

  ~LocalHub() override { retired_(); }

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
  HubRetired retired_;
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

std::shared_ptr<Hub> MakeLocalHub(std::uint64_t conversation_id, const asio::any_io_executor& executor,
                                  HubRetired retired) {
  return std::make_shared<LocalHub>(executor, conversation_id, std::move(retired));
}

}  // namespace chat
