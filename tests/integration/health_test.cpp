// The health probes against a database of the test's own, which it stops
// and starts: /healthz says the process serves whatever the database does;
// /readyz follows the database, and the request log shows neither.
#include <gtest/gtest.h>

#include <thread>

#include "app/application.h"
#include "support/capture_output.h"
#include "support/http_client.h"
#include "support/private_database.h"

namespace {

using namespace std::chrono_literals;

// /readyz until it answers `status` (the pool notices a restarted database
// on its next use), at most a few seconds.
support::HttpResponse ReadyzOnce(unsigned short port, int status) {
  support::HttpResponse res;
  for (int i = 0; i < 50; ++i) {
    res = support::Request(port, "GET", "/readyz");
    if (res.status == status) break;
    std::this_thread::sleep_for(100ms);
  }
  return res;
}

TEST(HealthTest, ReadinessFollowsTheDatabaseAndHealthDoesNot) {
  support::PrivateDatabase database;
  ASSERT_TRUE(database.Started());
  app::Application application(support::ServerOptions(database.CreateDatabaseWithAccount("health"), 2));
  auto failure = application.Start();
  ASSERT_FALSE(failure) << failure->reason;
  const unsigned short http = application.Port();

  struct Case {
    const char* name;
    int healthz;
    int readyz;
    std::string readyz_body;
  };
  const std::string ready = R"({"message":"ready"})";
  const std::string unreachable = R"({"error":"database unreachable"})";
  for (const Case& c : {Case{"up", 200, 200, ready}, Case{"down", 200, 503, unreachable},
                        Case{"back", 200, 200, ready}}) {
    if (std::string(c.name) == "down") ASSERT_TRUE(database.Stop());
    if (std::string(c.name) == "back") ASSERT_TRUE(database.Start());
    auto health = support::Request(http, "GET", "/healthz");
    EXPECT_EQ(health.status, c.healthz) << c.name;
    EXPECT_EQ(health.body, R"({"message":"serving"})") << c.name;
    auto readiness = ReadyzOnce(http, c.readyz);
    EXPECT_EQ(readiness.status, c.readyz) << c.name;
    EXPECT_EQ(readiness.body, c.readyz_body) << c.name;
    EXPECT_EQ(readiness.Header("Content-Type"), "application/json; charset=utf-8") << c.name;
  }
  application.Stop();
}

TEST(HealthTest, ProbesAreNotInTheRequestLog) {
  support::PrivateDatabase database;
  ASSERT_TRUE(database.Started());
  app::Application application(support::ServerOptions(database.CreateDatabaseWithAccount("probes"), 2));
  auto failure = application.Start();
  ASSERT_FALSE(failure) << failure->reason;
  const unsigned short http = application.Port();

  support::CaptureOutput log(1);
  EXPECT_EQ(support::Request(http, "GET", "/healthz").status, 200);
  EXPECT_EQ(support::Request(http, "GET", "/readyz").status, 200);
  EXPECT_EQ(support::Request(http, "GET", "/public/events").status, 200);
  std::string written = log.WaitFor("/public/events");
  EXPECT_NE(written.find("\"/public/events\""), std::string::npos) << written;
  EXPECT_EQ(written.find("/healthz"), std::string::npos) << written;
  EXPECT_EQ(written.find("/readyz"), std::string::npos) << written;
  application.Stop();
}

}  // namespace
