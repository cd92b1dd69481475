#pragma once
// The frame the server sends a chat connection for a stored message.
#include <string>

#include "chat/hub.h"
#include "util/time.h"

namespace chat {

// {"type":"message","content":...,"sender_id":...,"sender_name":...,
// "timestamp":...,"conversation_id":...} and a line feed.
std::string RenderChatFrame(const ChatMessage& message, const util::Time& handled_at);

}  // namespace chat
