/*
 * Reads a chat client's JSON payload into an IncomingFrame by binding keys to its fields.
 */
#include "chat/incoming_frame.h"

#include "json/binding.h"

namespace chat {

std::optional<IncomingFrame> ReadIncomingFrame(std::string_view payload) {
  IncomingFrame f;
  // A true result from BindJson means failure, so a partly filled frame is dropped rather than
  // returned.
  if (json::BindJson(payload, "WSMessage",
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

}  // namespace chat
