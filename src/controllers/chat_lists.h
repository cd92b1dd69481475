#pragma once
// The two chat answers that can grow without bound (the caller's
// conversations with all their messages, and a conversation's history)
// written out as their rows are read, a page at a time, so that an answer's
// memory does not grow with its length.
#include <cstdint>
#include <optional>
#include <vector>

#include "models/conversation.h"
#include "util/time.h"
#include "web/context.h"

namespace controllers {

// The conversations as a JSON array, each with its participants and its
// messages not marked deleted. Nothing when the first page cannot be read.
std::optional<web::StreamProducer> ConversationsWithMessages(std::vector<models::Conversation> conversations);

// A conversation's live messages, newest first, each with its sender, under
// the history's limit and offset. Nothing when the first page cannot be read.
std::optional<web::StreamProducer> LiveMessages(std::uint64_t conversation_id, util::Time now, std::int64_t limit,
                                                std::int64_t offset);

}  // namespace controllers
