/*
 * Admits a participant to a conversation's live chat. The handler checks the identity, the path
 * id, the conversation, its active flag and the membership in that order, and the first failure
 * answers JSON and returns before any upgrade is asked for. Past the checks, the upgraded
 * connection goes to JoinConversation, which ties session, hub and client together through shared
 * pointers. The hub registry is held by reference all along, so it must outlive the handler and
 * its pending callbacks.
 */
#include "controllers/chat_socket.h"

#include "config/database.h"
#include "chat/connection.h"
#include "models/conversation_queries.h"
#include "util/log.h"
#include "web/path_id.h"

namespace controllers {

namespace {

// After the checks, on the connection's strand: the opening handshake, then
// the hub takes the connection in, then its writer and reader start.
void JoinConversation(web::UpgradedConnection connection, chat::HubRegistry& hubs, web::WebSocketLimits limits,
                      std::uint64_t user_id, std::uint64_t conversation_id) {
  auto session = std::make_shared<web::WebSocketSession>(std::move(connection.stream), limits,
                                                          std::move(connection.slot));
  if (connection.drain) session->JoinDrain(*connection.drain);
  auto store_executor = connection.handlers;
  // The callback holds its own copy of the session pointer, which keeps the session alive after
  // this function has returned.
  session->Accept(std::move(connection.request), [&hubs, session, store_executor, user_id,
                                                  conversation_id](boost::beast::error_code ec) {
    // A failed handshake is only logged, and no hub is looked up or created for it.
    if (ec) return util::Log("WebSocket upgrade error: " + ec.message());
    std::shared_ptr<chat::Hub> hub = hubs.getOrCreateHub(conversation_id, store_executor);
    auto client = std::make_shared<chat::Connection>(session, hub, user_id, conversation_id, store_executor);
    hub->Register(client, [client] { client->Start(); });
  });
}

}  // namespace

web::Step HandleWebSocket(chat::HubRegistry& hubs, web::WebSocketLimits limits) {
  return [&hubs, limits](web::Context& c) {
    if (!c.identity) return c.Error(401, "User not authenticated");
    const std::uint64_t caller = c.identity->user_id;
    auto conversation_id = web::ParseID(c.Param("conversationID"));
    if (!conversation_id) return c.Error(400, "Invalid conversation ID");

    models::Store store = config::Store();
    auto conversation = store.FirstById<models::Conversation>(*conversation_id);
    // A lookup that fails for whatever reason gives this same 404.
    if (!conversation.ok()) return c.Error(404, "Conversation not found");
    if (!conversation->IsActive) return c.Error(403, "Conversation is not active");
    if (!models::FindParticipant(store, *conversation_id, caller).ok()) {
      return c.Error(403, "You are not a participant in this conversation");
    }

    // The ids are captured by value because the upgrade callback must not depend on this handler's
    // locals.
    c.Upgrade([&hubs, limits, caller, id = *conversation_id](web::UpgradedConnection connection) {
      JoinConversation(std::move(connection), hubs, limits, caller, id);
    });
  };
}

}  // namespace controllers
