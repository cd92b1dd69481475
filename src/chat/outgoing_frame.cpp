/*
 * Writes one message as a single JSON object through the shared writer, with the time passed in by
 * the caller because it is not read from the message.
 */
#include "chat/outgoing_frame.h"

#include "json/writer.h"

namespace chat {

std::string RenderChatFrame(const ChatMessage& message, const util::Time& handled_at) {
  json::Writer w;
  // Counts the texts before escaping, so it is an estimate.
  w.Reserve(message.content.size() + message.sender_name.size() + 128);
  w.BeginObject();
  w.Key("type");
  w.String("message");
  w.Key("content");
  w.String(message.content);
  w.Key("sender_id");
  w.Uint(message.sender_id);
  w.Key("sender_name");
  w.String(message.sender_name);
  w.Key("timestamp");
  w.Time(handled_at);
  w.Key("conversation_id");
  w.Uint(message.conversation_id);
  w.EndObject();
  std::string frame = w.Take();
  frame += '\n';
  return frame;
}

}  // namespace chat
