// A database server that allows few prepared statements over all its
// connections: the server keeps answering correctly however many distinct
// statements its requests need, because each connection keeps only its most
// recently used ones and makes room when the server refuses a new one.
#include <gtest/gtest.h>

#include "app/application.h"
#include "config/database.h"
#include "models/records.h"
#include "support/http_client.h"
#include "support/private_database.h"

namespace {

constexpr std::size_t kBound = db::Connection::kStatementCacheSize;

// Runs `count` distinct statement texts through the store (the same read,
// told apart by a constant term); each must find the three events.
void RunDistinctReads(models::Store& store, std::size_t first, std::size_t count) {
  for (std::size_t i = first; i < first + count; ++i) {
    models::Query q;
    q.Where("id > ? AND " + std::to_string(i) + " >= 0", {0});
    auto events = store.Find<models::Event>(q);
    ASSERT_TRUE(events.ok()) << i << ": " << events.error().text;
    ASSERT_EQ(events->size(), 3u) << i;
  }
}

TEST(StatementCacheTest, ServesCorrectlyUnderALowServerLimitOnPreparedStatements) {
  support::PrivateDatabase database;
  ASSERT_TRUE(database.Started());
  app::Application application(support::ServerOptions(database.CreateDatabaseWithAccount("statements"), 2));
  auto failure = application.Start();
  ASSERT_FALSE(failure) << failure->reason;

  models::Store store(*config::DB);
  for (const char* title : {"One", "Two", "Three"}) {
    models::Event e;
    e.UserID = 1;
    e.Title = title;
    e.Status = "published";
    ASSERT_TRUE(store.Create(e).ok());
  }

  // Room for both connections' full caches and little more: three times the
  // bound of distinct texts fit only because each connection drops its
  // least recently used statements.
  ASSERT_TRUE(database.Sql("SET GLOBAL max_prepared_stmt_count = " + std::to_string(2 * kBound + 8)));
  RunDistinctReads(store, 0, 3 * kBound);
  {
    auto lease = config::DB->Acquire();
    ASSERT_TRUE(lease.ok());
    EXPECT_LE((*lease)->CachedStatements(), kBound);
  }

  // Below what one connection would keep: the server refuses new statements
  // until the connection closes some of its own.
  ASSERT_TRUE(database.Sql("SET GLOBAL max_prepared_stmt_count = 40"));
  RunDistinctReads(store, 3 * kBound, kBound);

  for (int i = 0; i < 4; ++i) {
    auto res = support::Request(application.Port(), "GET", "/public/events");
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_NE(res.body.find("\"title\":\"Three\""), std::string::npos) << res.body;
  }
  application.Stop();
}

}  // namespace
