// A database that goes away and comes back: while it is down, requests get
// error answers at once; once it is back, the server serves again without a
// restart. The test runs a MariaDB server of its own so it can stop it.
#include <gtest/gtest.h>

#include <thread>

#include "app/application.h"
#include "support/http_client.h"
#include "support/private_database.h"

namespace {

TEST(DatabaseOutageTest, ErrorAnswersWhileDownAndServingAgainWhenBack) {
  support::PrivateDatabase database;
  ASSERT_TRUE(database.Started());
  app::Application application(support::ServerOptions(database.CreateDatabaseWithAccount("outage"), 4));
  auto failure = application.Start();
  ASSERT_FALSE(failure) << failure->reason;
  unsigned short http = application.Port();

  EXPECT_EQ(support::Request(http, "GET", "/public/events").body, "[]");

  ASSERT_TRUE(database.Stop());
  for (int i = 0; i < 3; ++i) {
    auto res = support::Request(http, "GET", "/public/events");
    EXPECT_EQ(res.status, 500) << i;
    EXPECT_EQ(res.body, R"({"error":"Failed to fetch events"})") << i;
    EXPECT_EQ(support::Request(http, "GET", "/public/events/1").status, 404) << i;
  }

  ASSERT_TRUE(database.Start());
  // Connections opened before the restart are found broken and replaced.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  for (int i = 0; i < 6; ++i) {
    auto res = support::Request(http, "GET", "/public/events");
    EXPECT_EQ(res.status, 200) << i;
    EXPECT_EQ(res.body, "[]") << i;
  }
  application.Stop();
}

}  // namespace
