// Reads that take lists of ids (an organizer's events with their
// registrations, a user's conversations with their people and messages):
// lists of every length share a few prepared statements, so what the
// database connections keep does not grow with the lengths seen.
#include <gtest/gtest.h>

#include <malloc.h>

#include "app/application.h"
#include "config/database.h"
#include "middleware/token.h"
#include "models/conversation_queries.h"
#include "models/event_queries.h"
#include "models/records.h"
#include "support/http_client.h"
#include "support/private_database.h"
#include "support/process_memory.h"

namespace {

class ListStatementsTest : public ::testing::Test {
 protected:
  // A server of its own, so that the database server's count of prepared
  // statements is this server's alone.
  static void SetUpTestSuite() {
    database_ = new support::PrivateDatabase();
    ASSERT_TRUE(database_->Started());
    application_ = new app::Application(support::ServerOptions(database_->CreateDatabaseWithAccount("lists"), 2));
    auto failure = application_->Start();
    ASSERT_FALSE(failure) << failure->reason;
  }
  static void TearDownTestSuite() {
    if (application_) application_->Stop();
    delete application_;
    delete database_;
  }
  void SetUp() override {
    if (!application_ || !config::DB) GTEST_SKIP() << "the server did not start";
  }

  static inline support::PrivateDatabase* database_ = nullptr;
  static inline app::Application* application_ = nullptr;
};

// The prepared statements the database server keeps, over all connections.
std::int64_t PreparedStatements() {
  auto lease = config::DB->Acquire();
  EXPECT_TRUE(lease.ok());
  if (!lease.ok()) return -1;
  auto rows = (*lease)->Query("SHOW GLOBAL STATUS LIKE 'Prepared_stmt_count'", {});
  EXPECT_TRUE(rows.ok() && rows->rows.size() == 1);
  if (!rows.ok() || rows->rows.size() != 1) return -1;
  return std::stoll(*rows->rows[0][1].As<std::string>());
}

// Bytes the process has allocated on its heaps.
std::size_t HeapInUse() { return mallinfo2().uordblks; }

TEST_F(ListStatementsTest, ListsOfEveryLengthShareAFewStatements) {
  models::Store store(*config::DB);
  models::User organizer;
  organizer.Email = "org@x.io";
  organizer.Role = "organizer";
  organizer.OrganizerStatus = "approved";
  ASSERT_TRUE(store.Create(organizer).ok());
  auto token = middleware::GenerateToken(organizer);
  ASSERT_TRUE(token.ok());
  const support::Headers auth{{"Authorization", "Bearer " + *token}};

  constexpr int kLongest = 100;
  for (int n = 1; n <= kLongest; ++n) {
    models::Event event;
    event.UserID = organizer.ID;
    event.Title = "event " + std::to_string(n);
    ASSERT_TRUE(store.Create(event).ok());
    models::Conversation conversation;
    conversation.CreatedByID = organizer.ID;
    conversation.IsActive = true;
    ASSERT_TRUE(store.Create(conversation).ok());
    models::ConversationParticipant link;
    link.ConversationID = conversation.ID;
    link.UserID = organizer.ID;
    ASSERT_TRUE(store.Create(link).ok());

    auto events = support::Request(application_->Port(), "GET", "/api/organizer/events", "", auth);
    ASSERT_EQ(events.status, 200) << events.body;
    ASSERT_NE(events.body.find("\"title\":\"event " + std::to_string(n) + "\""), std::string::npos) << n;
    auto chats = support::Request(application_->Port(), "GET", "/api/chat/conversations", "", auth);
    ASSERT_EQ(chats.status, 200) << chats.body;
    ASSERT_NE(chats.body.find("\"id\":" + std::to_string(conversation.ID) + ","), std::string::npos) << n;
  }
  // Each list read has a statement per power of two up to the longest list
  // (8 for 100) and the reads and writes around them a few more, on each of
  // the two connections; one statement per length would be hundreds.
  EXPECT_LE(PreparedStatements(), 80);
}

// Lists longer than one statement's share, of hundreds of lengths: the
// memory the connections keep does not grow with the lengths seen.
TEST_F(ListStatementsTest, LongListsOfManyLengthsLeaveTheMemoryWhereItWas) {
  models::Store store(*config::DB);
  auto read_lists = [&](std::size_t length) {
    std::vector<std::uint64_t> ids;
    std::vector<models::Conversation> conversations(length);
    for (std::size_t i = 0; i < length; ++i) {
      ids.push_back(1000000 + i);
      conversations[i].ID = 1000000 + i;
    }
    auto registrations = models::RegistrationsWithUsers(store, ids);
    ASSERT_TRUE(registrations.ok()) << registrations.error().text;
    EXPECT_TRUE(registrations->empty());
    ASSERT_TRUE(models::LoadParticipants(store, conversations).ok());
    ASSERT_TRUE(models::LoadMessages(store, conversations, models::Query()).ok());
  };
  constexpr std::size_t kShortest = 2000, kLengths = 300;
  for (std::size_t length = kShortest; length < kShortest + 8; ++length) {
    read_lists(length);
    if (HasFatalFailure()) return;
  }
  const std::size_t warm = HeapInUse();
  for (std::size_t length = kShortest + 8; length < kShortest + kLengths; ++length) {
    read_lists(length);
    if (HasFatalFailure()) return;
  }
  const std::size_t now = HeapInUse();
  const std::size_t grown = now > warm ? now - warm : 0;
  if (support::kMemoryFiguresHold) EXPECT_LT(grown, 4u << 20) << "after warm-up: " << warm << " bytes";
}

// A cached statement keeps no rows of its last result: reading 8 MiB of
// messages through many statement texts leaves the heap where it was.
TEST_F(ListStatementsTest, CachedStatementsKeepNoResultBetweenUses) {
  models::Store store(*config::DB);
  models::User sender;
  sender.Email = "sender@x.io";
  ASSERT_TRUE(store.Create(sender).ok());
  models::Conversation conversation;
  conversation.CreatedByID = sender.ID;
  ASSERT_TRUE(store.Create(conversation).ok());
  for (int i = 0; i < 8; ++i) {
    models::Message m;
    m.ConversationID = conversation.ID;
    m.SenderID = sender.ID;
    m.Content = std::string(1 << 20, static_cast<char>('a' + i));
    ASSERT_TRUE(store.Create(m).ok());
  }
  auto read_all = [&](int text) {
    models::Query q;
    q.Where("conversation_id = ? AND " + std::to_string(text) + " >= 0", {conversation.ID});
    auto messages = store.Find<models::Message>(q);
    ASSERT_TRUE(messages.ok());
    ASSERT_EQ(messages->size(), 8u);
  };
  read_all(0);
  if (HasFatalFailure()) return;
  const std::size_t warm = HeapInUse();
  for (int text = 1; text <= 16; ++text) {
    read_all(text);
    if (HasFatalFailure()) return;
  }
  const std::size_t now = HeapInUse();
  const std::size_t grown = now > warm ? now - warm : 0;
  if (support::kMemoryFiguresHold) EXPECT_LT(grown, 1u << 20) << "after warm-up: " << warm << " bytes";
}

}  // namespace
