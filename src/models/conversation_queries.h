#pragma once
// Reads and writes of the chat records used by more than one handler: the
// participant check, the associations of conversations, and the organizer
// chat switch.
#include <cstdint>
#include <span>
#include <vector>

#include "models/conversation.h"
#include "models/store.h"

namespace models {

// The caller's participant row of the conversation; "record not found" when
// the caller does not take part.
StoreResult<ConversationParticipant> FindParticipant(Store& store, std::uint64_t conversation_id,
                                                     std::uint64_t user_id);

// Links the users to the conversation, joined now, in one statement: the
// database takes every row or, when it refuses one, none. The number of
// rows inserted.
StoreResult<std::uint64_t> AddParticipants(Store& store, std::uint64_t conversation_id,
                                           std::span<const std::uint64_t> user_ids);

// Fills `Participants` of each conversation with the users linked to it
// (in user id order); an empty list where nobody is linked.
StoreResult<bool> LoadParticipants(Store& store, std::vector<Conversation>& conversations);

// Fills `Messages` of each conversation with its messages under the extra
// conditions of `filter` (e.g. "is_deleted = ?"), in id order.
StoreResult<bool> LoadMessages(Store& store, std::vector<Conversation>& conversations, const Query& filter);

// Sets the active flag of every conversation in which the user takes part,
// in one statement; the number of conversations changed.
StoreResult<std::uint64_t> SetChatActiveForParticipant(Store& store, std::uint64_t user_id, bool active);

}  // namespace models
