#pragma once
// The hubs of the conversations that have open connections, and the factory
// that makes a conversation's hub when it has none.
#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "chat/hub.h"

namespace chat {

// Runs once, when a hub made by a factory is retired (its destructor).
using HubRetired = std::function<void()>;

// Makes the hub of a conversation; the hub runs its steps in a strand of
// `executor` and calls `retired` when it goes.
using HubFactory = std::function<std::shared_ptr<Hub>(std::uint64_t conversation_id,
                                                      const boost::asio::any_io_executor& executor,
                                                      HubRetired retired)>;

// A hub lives as long as a connection (or a step in progress) holds it, and
// is then retired; a conversation never has two hubs at once.
class HubRegistry {
 public:
  // The in-process hubs of chat/local_hub.h unless another factory is given.
  explicit HubRegistry(HubFactory factory = {});

  // The conversation's hub. Finding and making are one step under the
  // registry's lock.
  std::shared_ptr<Hub> getOrCreateHub(std::uint64_t conversation_id, const boost::asio::any_io_executor& executor);
  std::size_t LiveHubs() const;

  struct State;

 private:
  HubFactory factory_;
  std::shared_ptr<State> state_;  // shared with the hubs' retire steps
};

}  // namespace chat
