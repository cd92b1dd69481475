/*
 * Builds conversation and message records for tests, stores them through Store() and reads message
 * contents back. A failed store or query is reported with EXPECT, so the test goes on and the
 * caller still gets a record or list.
 */
#include "support/chat_fixtures.h"

#include <gtest/gtest.h>

#include "support/test_app.h"

namespace support {

models::Conversation MakeConversation(std::uint64_t creator, const std::vector<std::uint64_t>& participants,
                                      const std::string& name) {
  models::Conversation c;
  c.Type = "direct";
  c.Name = name;
  c.CreatedByID = creator;
  c.IsActive = true;
  auto created = Store().Create(c);
  EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().text);
  for (std::uint64_t user : participants) {
    models::ConversationParticipant p;
    // The conversation is stored before this loop because its ID goes into each participant row.
    p.ConversationID = c.ID;
    p.UserID = user;
    p.JoinedAt = util::Time::Now().RoundToMillis();
    auto linked = Store().Create(p);
    EXPECT_TRUE(linked.ok()) << (linked.ok() ? "" : linked.error().text);
  }
  return c;
}

models::Message MakeMessage(std::uint64_t conversation, std::uint64_t sender, const std::string& content,
                            util::Time expires_at, util::Time created_at) {
  models::Message m;
  m.ConversationID = conversation;
  m.SenderID = sender;
  m.Content = content;
  m.ExpiresAt = expires_at.RoundToMillis();
  // A zero time is passed on unrounded, so it still counts as not given.
  m.CreatedAt = created_at.IsZero() ? created_at : created_at.RoundToMillis();
  auto created = Store().Create(m);
  EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().text);
  return m;
}

std::vector<std::string> StoredContents(std::uint64_t conversation) {
  auto rows = Store().Find<models::Message>(
      models::Query().Where("conversation_id = ?", {conversation}).Order("`messages`.`id`"));
  EXPECT_TRUE(rows.ok());
  std::vector<std::string> out;
  // A failed query yields an empty list, the same as a conversation without messages; only the
  // EXPECT above tells them apart.
  if (rows.ok())
    for (const auto& m : *rows) out.push_back(m.Content);
  return out;
}

}  // namespace support
