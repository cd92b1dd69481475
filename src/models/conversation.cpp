/*
 * Maps the chat records to their tables: columns with their SQL types and defaults, associations
 * and foreign keys. Each Describe builds its table once, on the first call, and returns the same
 * object from then on. Associations have no column of their own; they are written to JSON from
 * members that a separate load fills.
 */
#include "models/conversation.h"

#include "models/json_form.h"

namespace models {

// The creator is optional here, so created_by_id carries no kNotNull, unlike the keys in messages.
// The participants have no column or foreign key in this table, since their links are rows of
// conversation_participants.
const Table<Conversation>& Conversation::Describe() {
  using R = Conversation;
  static const Table<R> table = TableBuilder<R>("conversations")
      .IdAndTimes()
      .Col("type", "type", "longtext", &R::Type)
      .Col("name", "name", "longtext", &R::Name)
      .Col("created_by_id", "created_by_id", "bigint unsigned", &R::CreatedByID)
      .Assoc("created_by", [](const R& r, json::Writer& w) { WriteJson(r.CreatedBy, w); })
      .Col("is_active", "is_active", "boolean", &R::IsActive, kNone, "true")
      .Col("last_message_at", "last_message_at", "datetime(3)", &R::LastMessageAt)
      .Col("is_paid_feature", "is_paid_feature", "boolean", &R::IsPaidFeature, kNone, "false")
      .Assoc("participants", [](const R& r, json::Writer& w) { WriteJsonList(r.Participants, w); })
      .Assoc("messages", [](const R& r, json::Writer& w) { WriteJsonList(r.Messages, w); })
      .ForeignKey("fk_conversations_created_by", "created_by_id", "users")
      .Build();
  return table;
}

// The two columns form the primary key together, so a user can be linked to a conversation only
// once and the row needs no id. The first string of each column differs from its database name;
// queries use the second.
const Table<ConversationParticipant>& ConversationParticipant::Describe() {
  using R = ConversationParticipant;
  static const Table<R> table = TableBuilder<R>("conversation_participants")
      .Col("ConversationID", "conversation_id", "bigint unsigned", &R::ConversationID, kPrimaryKey)
      .Col("UserID", "user_id", "bigint unsigned", &R::UserID, kPrimaryKey)
      .Col("JoinedAt", "joined_at", "datetime(3)", &R::JoinedAt)
      .Col("LastReadAt", "last_read_at", "datetime(3)", &R::LastReadAt)
      .Build();
  return table;
}

// Deletion is the is_deleted flag, which queries must test themselves, as the reads in
// chat_pages.cpp do. Both foreign keys require the conversation and the sender to exist before a
// message is inserted.
const Table<Message>& Message::Describe() {
  using R = Message;
  static const Table<R> table = TableBuilder<R>("messages")
      .IdAndTimes()
      .Col("conversation_id", "conversation_id", "bigint unsigned", &R::ConversationID, kNotNull)
      .Assoc("conversation", [](const R& r, json::Writer& w) { WriteJson(r.Conversation, w); })
      .Col("sender_id", "sender_id", "bigint unsigned", &R::SenderID, kNotNull)
      .Assoc("sender", [](const R& r, json::Writer& w) { WriteJson(r.Sender, w); })
      .Col("content", "content", "longtext", &R::Content)
      .Col("is_deleted", "is_deleted", "boolean", &R::IsDeleted, kNone, "false")
      .Col("deleted_at", "deleted_at", "datetime(3)", &R::DeletedAt)
      .Col("expires_at", "expires_at", "datetime(3)", &R::ExpiresAt)
      .ForeignKey("fk_conversations_messages", "conversation_id", "conversations")
      .ForeignKey("fk_messages_sender", "sender_id", "users")
      .Build();
  return table;
}

}  // namespace models
