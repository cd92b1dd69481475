#include "chat/hub_registry.h"

#include <mutex>
#include <unordered_map>

#include "chat/local_hub.h"

namespace chat {

struct HubRegistry::State {
  mutable std::mutex mutex;
  std::unordered_map<std::uint64_t, std::weak_ptr<Hub>> hubs;
};

HubRegistry::HubRegistry(HubFactory factory)
    : factory_(factory ? std::move(factory) : HubFactory(MakeLocalHub)), state_(std::make_shared<State>()) {}

std::shared_ptr<Hub> HubRegistry::getOrCreateHub(std::uint64_t conversation_id,
                                                 const boost::asio::any_io_executor& executor) {
  std::lock_guard lock(state_->mutex);
  std::weak_ptr<Hub>& entry = state_->hubs[conversation_id];
  if (auto hub = entry.lock()) return hub;
  // A hub being retired has let go of its entry's object already; the new
  // one takes the entry, and the old one's retire step leaves it alone.
  auto retired = [state = state_, conversation_id] {
    std::lock_guard lock(state->mutex);
    auto it = state->hubs.find(conversation_id);
    if (it != state->hubs.end() && it->second.expired()) state->hubs.erase(it);
  };
  auto hub = factory_(conversation_id, executor, std::move(retired));
  entry = hub;
  return hub;
}

std::size_t HubRegistry::LiveHubs() const {
  std::lock_guard lock(state_->mutex);
  std::size_t live = 0;
  for (const auto& [id, hub] : state_->hubs) live += hub.expired() ? 0 : 1;
  return live;
}

}  // namespace chat
