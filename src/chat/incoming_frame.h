#pragma once
// Reading a frame a chat client sent over its WebSocket connection.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/time.h"

namespace chat {

// A frame from the client. Only the type and the content are used: sender,
// conversation and time are the connection's own.
struct IncomingFrame {
  std::string Type;
  std::string Content;
  std::uint64_t SenderID = 0;
  std::string SenderName;
  util::Time Timestamp;
  std::uint64_t ConversationID = 0;
};

// The frame, or nullopt when the payload does not read as this object (a
// wrong type for any key included); such a frame ends the connection.
std::optional<IncomingFrame> ReadIncomingFrame(std::string_view payload);

}  // namespace chat
