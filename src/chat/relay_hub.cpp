/*
 * Puts a relay in front of a local hub: joining and leaving go straight to the local hub, while a
 * broadcast is handed to the relay instead. The relay learns of the local hub when the wrapper is
 * constructed, so messages it delivers reach the connections registered here.
 */
#include "chat/relay_hub.h"

#include "chat/local_hub.h"

namespace chat {

namespace {

class RelayHub : public Hub {
 public:
  RelayHub(std::shared_ptr<RedisRelay> relay, std::uint64_t conversation_id,
           const boost::asio::any_io_executor& executor, HubRetired retired)
      : relay_(std::move(relay)), retired_(std::move(retired)) {
    // The callback captures the relay and the id, not this object, so it stays usable if the local
    // hub outlives the wrapper.
    local_ = MakeLocalHub(conversation_id, executor,
                          [relay = relay_, conversation_id] { relay->Detach(conversation_id); });
    relay_->Attach(conversation_id, local_);
  }
  // The destructor body runs before the members are released, so the local hub is still held
  // during this call.
  ~RelayHub() override { retired_(); }

  void Register(std::shared_ptr<ChatClient> client, std::function<void()> taken) override {
    local_->Register(std::move(client), std::move(taken));
  }
  void Unregister(std::shared_ptr<ChatClient> client, std::function<void()> taken) override {
    local_->Unregister(std::move(client), std::move(taken));
  }
  void Broadcast(ChatMessage message, std::function<void()> queued) override {
    relay_->Publish(std::move(message), std::move(queued));
  }

 private:
  std::shared_ptr<RedisRelay> relay_;
  HubRetired retired_;
  std::shared_ptr<Hub> local_;
};

}  // namespace

HubFactory RelayHubFactory(std::shared_ptr<RedisRelay> relay) {
  return [relay = std::move(relay)](std::uint64_t conversation_id, const boost::asio::any_io_executor& executor,
                                    HubRetired retired) -> std::shared_ptr<Hub> {
    return std::make_shared<RelayHub>(relay, conversation_id, executor, std::move(retired));
  };
}

}  // namespace chat
