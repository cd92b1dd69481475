#pragma once
// The message history of a conversation, for its participants.
#include "web/context.h"

namespace controllers {

void GetMessages(web::Context& c);  // GET /api/chat/conversations/:conversationID/messages

}  // namespace controllers
