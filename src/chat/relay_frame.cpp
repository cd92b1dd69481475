/*
 * Converts a relay frame to JSON and back for the trip through Redis. The two functions must agree
 * on key names and number types, because decoding refuses a frame with any field missing or
 * mistyped, while extra members are ignored.
 */
#include "chat/relay_frame.h"

#include <rapidjson/document.h>

#include "json/writer.h"

namespace chat {

std::string EncodeRelayFrame(const RelayFrame& frame) {
  const ChatMessage& m = frame.message;
  json::Writer w;
  w.Reserve(m.content.size() + m.sender_name.size() + 160);
  w.BeginObject();
  w.Key("origin");
  w.Uint(frame.origin);
  w.Key("seq");
  w.Uint(frame.sequence);
  w.Key("sent_at_us");
  // Signed, unlike the other numbers, and read back with IsInt64.
  w.Int(frame.sent_at_us);
  w.Key("conversation_id");
  w.Uint(m.conversation_id);
  w.Key("sender_id");
  w.Uint(m.sender_id);
  w.Key("sender_name");
  w.String(m.sender_name);
  w.Key("content");
  w.String(m.content);
  w.EndObject();
  return w.Take();
}

std::optional<RelayFrame> DecodeRelayFrame(std::string_view payload) {
  rapidjson::Document doc;
  doc.Parse(payload.data(), payload.size());
  if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
  auto uint = [&](const char* key, std::uint64_t& out) {
    auto it = doc.FindMember(key);
    // Refuses negative numbers, fractions and quoted digits; full 64-bit values such as a random
    // origin stay exact.
    if (it == doc.MemberEnd() || !it->value.IsUint64()) return false;
    out = it->value.GetUint64();
    return true;
  };
  auto text = [&](const char* key, std::string& out) {
    auto it = doc.FindMember(key);
    if (it == doc.MemberEnd() || !it->value.IsString()) return false;
    // Copies the text, as doc and its strings end with this call.
    out.assign(it->value.GetString(), it->value.GetStringLength());
    return true;
  };
  RelayFrame frame;
  auto sent = doc.FindMember("sent_at_us");
  if (sent == doc.MemberEnd() || !sent->value.IsInt64()) return std::nullopt;
  frame.sent_at_us = sent->value.GetInt64();
  ChatMessage& m = frame.message;
  // Stops at the first bad field; the partly filled frame is discarded.
  if (!uint("origin", frame.origin) || !uint("seq", frame.sequence) || !uint("conversation_id", m.conversation_id) ||
      !uint("sender_id", m.sender_id) || !text("sender_name", m.sender_name) || !text("content", m.content)) {
    return std::nullopt;
  }
  return frame;
}

}  // namespace chat
