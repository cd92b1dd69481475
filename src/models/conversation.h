/*
 * Holds the chat records as plain structs whose key members mirror columns, while the nested
 * records and lists stay at their defaults until a query fills them.
 */
#pragma once
#include <vector>

#include "models/user.h"

namespace models {

// Conversation holds only a vector of Message, which may be incomplete at that point, while
// Message holds a Conversation by value. Conversation therefore has to be defined first.
struct Message;

struct Conversation {
  std::uint64_t ID = 0;
  util::Time CreatedAt;
  util::Time UpdatedAt;
  std::string Type;
  std::string Name;
  std::optional<std::uint64_t> CreatedByID;
  models::User CreatedBy;  // loaded through CreatedByID
  bool IsActive = false;
  std::optional<util::Time> LastMessageAt;
  bool IsPaidFeature = false;
  // No value means not loaded; LoadParticipants leaves an empty list when nobody is linked.
  std::optional<std::vector<models::User>> Participants;  // through conversation_participants
  std::optional<std::vector<Message>> Messages;

  static const Table<Conversation>& Describe();
};

struct ConversationParticipant {
  std::uint64_t ConversationID = 0;
  std::uint64_t UserID = 0;
  util::Time JoinedAt;
  std::optional<util::Time> LastReadAt;

  static const Table<ConversationParticipant>& Describe();
};

struct Message {
  std::uint64_t ID = 0;
  util::Time CreatedAt;
  util::Time UpdatedAt;
  std::uint64_t ConversationID = 0;
  // The qualified type is needed because the member has the same name.
  models::Conversation Conversation;  // loaded through ConversationID
  std::uint64_t SenderID = 0;
  models::User Sender;  // loaded through SenderID
  std::string Content;
  bool IsDeleted = false;
  std::optional<util::Time> DeletedAt;  // an ordinary column, not a soft-delete marker
  util::Time ExpiresAt;

  static const Table<Message>& Describe();
};

}  // namespace models
