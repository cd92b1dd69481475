#pragma once
// The live chat endpoint: a participant's request to open a WebSocket
// connection to a conversation.
#include "chat/hub_registry.h"
#include "web/context.h"
#include "web/websocket_session.h"

namespace controllers {

// GET /ws/chat/:conversationID. The checks answer JSON like any handler; a
// request that passes them is upgraded and joins the conversation's hub.
web::Step HandleWebSocket(chat::HubRegistry& hubs, web::WebSocketLimits limits = {});

}  // namespace controllers
