// The server program's start-up failures: each ends the process before the
// port is opened, with its message and a non-zero status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <regex>

#include "config/database.h"
#include "db/connection.h"
#include "support/shell_command.h"

namespace {

struct Outcome {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs the server program with extra environment settings (VAR=value or -u VAR).
Outcome RunServer(const std::string& env) {
  support::CommandRun run = support::RunShellCommand("env " + env + " " + EVENTS_API_BINARY + " 2>&1");
  return {WIFEXITED(run.wait_status) ? WEXITSTATUS(run.wait_status) : -1, run.output};
}

TEST(StartupTest, RefusesToStartWithoutTokenSecret) {
  for (std::string env : {"-u JWT_SECRET", "JWT_SECRET="}) {
    auto out = RunServer(env);
    EXPECT_NE(out.status, 0) << env;
    EXPECT_NE(out.output.find("JWT_SECRET is not set"), std::string::npos) << out.output;
    EXPECT_EQ(out.output.find("Database migrated successfully"), std::string::npos);
  }
}

TEST(StartupTest, RefusesToStartWithAMalformedRedisUrl) {
  for (std::string url : {"localhost:6379", "redis://cache:port", "'redis://:s3cret@'"}) {
    auto out = RunServer("REDIS_URL=" + url);
    EXPECT_EQ(out.status, 1) << url;
    std::regex refused(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} REDIS_URL is malformed: .*; refusing to start)");
    EXPECT_TRUE(std::regex_search(out.output, refused)) << out.output;
    EXPECT_EQ(out.output.find("s3cret"), std::string::npos) << out.output;
    EXPECT_EQ(out.output.find("Database migrated successfully"), std::string::npos);
  }
}

TEST(StartupTest, RefusesToStartWithAnUnusableRedisTimeout) {
  for (std::string env : {"REDIS_COMMAND_TIMEOUT_MS=0", "REDIS_CONNECT_TIMEOUT_MS=1s"}) {
    auto out = RunServer("REDIS_URL=redis://127.0.0.1:1 " + env);
    EXPECT_EQ(out.status, 1) << env;
    const std::string name = env.substr(0, env.find('='));
    EXPECT_NE(out.output.find(name + " must be a positive whole number of milliseconds"), std::string::npos)
        << out.output;
    EXPECT_EQ(out.output.find("Database migrated successfully"), std::string::npos);
  }
}

TEST(StartupTest, UnreachableDatabaseEndsTheProcess) {
  auto out = RunServer("DB_PORT=1");
  EXPECT_NE(out.status, 0);
  EXPECT_NE(out.output.find("Database connection failed"), std::string::npos) << out.output;
}

TEST(StartupTest, FailedMigrationLogsAFatalLineAndExitsWithOne) {
  // A table whose existing rows cannot take the wanted column type.
  db::Settings settings = config::DatabaseSettingsFromEnv();
  settings.name.clear();
  auto conn = db::Connection::Open(settings);
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  const std::string name = "t_startup_broken";
  ASSERT_TRUE((*conn)->ExecText("DROP DATABASE IF EXISTS " + name).ok());
  ASSERT_TRUE((*conn)->ExecText("CREATE DATABASE " + name).ok());
  ASSERT_TRUE((*conn)->ExecText("CREATE TABLE " + name + ".events (id bigint unsigned AUTO_INCREMENT PRIMARY KEY, "
                                "user_id varchar(20))").ok());
  ASSERT_TRUE((*conn)->ExecText("INSERT INTO " + name + ".events (user_id) VALUES ('not a number')").ok());

  auto out = RunServer("DB_NAME=" + name);
  EXPECT_EQ(out.status, 1) << out.output;
  std::regex fatal(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Failed to migrate database:Error \d+ \()");
  EXPECT_TRUE(std::regex_search(out.output, fatal)) << out.output;
  EXPECT_EQ(out.output.find("Database migrated successfully"), std::string::npos);
  (*conn)->ExecText("DROP DATABASE IF EXISTS " + name);
}

}  // namespace
