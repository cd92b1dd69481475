#pragma once
// The hub of one server process: it delivers to the connections of its own
// process only.
#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <memory>

#include "chat/hub.h"
#include "chat/hub_registry.h"

namespace chat {

std::shared_ptr<Hub> MakeLocalHub(std::uint64_t conversation_id, const boost::asio::any_io_executor& executor,
                                  HubRetired retired);

}  // namespace chat
