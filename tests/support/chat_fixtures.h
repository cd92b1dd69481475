#pragma once
// Factories for conversations, their participants and messages.
#include <cstdint>
#include <string>
#include <vector>

#include "models/records.h"

namespace support {

// An active conversation created by `creator` with these participants.
models::Conversation MakeConversation(std::uint64_t creator, const std::vector<std::uint64_t>& participants,
                                      const std::string& name = "talk");

// A stored message that expires at `expires_at`, created at `created_at`
// (now when zero).
models::Message MakeMessage(std::uint64_t conversation, std::uint64_t sender, const std::string& content,
                            util::Time expires_at, util::Time created_at = {});

// The contents of the conversation's stored messages, in id order.
std::vector<std::string> StoredContents(std::uint64_t conversation);

}  // namespace support
