#pragma once
// What one instance publishes to the others for a stored chat message:
// everything a receiving instance needs to deliver it without reading the
// database, plus who sent it on (the publishing relay and its own number
// for the message) and when, for the relay's lag figure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chat/hub.h"

namespace chat {

struct RelayFrame {
  std::uint64_t origin = 0;    // the publishing relay, random per relay
  std::uint64_t sequence = 0;  // that relay's number for the message, from 1
  std::int64_t sent_at_us = 0;  // Unix time of the publish, in microseconds
  ChatMessage message;
};

// A JSON object: {"origin":..,"seq":..,"sent_at_us":..,"conversation_id":..,
// "sender_id":..,"sender_name":..,"content":..}.
std::string EncodeRelayFrame(const RelayFrame& frame);
// Nothing when the payload is not such an object.
std::optional<RelayFrame> DecodeRelayFrame(std::string_view payload);

}  // namespace chat
