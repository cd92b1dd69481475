/*
 * Turns one JSON chat payload into an IncomingChatFrame, or into nullopt when web::BindJson
 * reports an error.
 */
#include "controllers/incoming_chat_frame.h"

#include "web/body.h"

namespace controllers {

std::optional<IncomingChatFrame> ReadIncomingChatFrame(std::string_view payload) {
  IncomingChatFrame f;
  // A result that tests true means failure here. The rule text is empty for all six fields, so
  // none is marked required.
  if (web::BindJson(payload, "WSMessage",
                    {{"Type", "type", &f.Type, ""},
                     {"Content", "content", &f.Content, ""},
                     {"SenderID", "sender_id", &f.SenderID, ""},
                     {"SenderName", "sender_name", &f.SenderName, ""},
                     {"Timestamp", "timestamp", &f.Timestamp, ""},
                     {"ConversationID", "conversation_id", &f.ConversationID, ""}})) {
    return std::nullopt;
  }
  return f;
}

}  // namespace controllers
