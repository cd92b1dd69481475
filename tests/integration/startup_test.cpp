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

TEST(StartupTest, RefusesToStartWithUnusableMetricsSettings) {
  struct Case {
    std::string env;
    std::string message;
  } cases[] = {
      {"METRICS_PORT=abc", "METRICS_PORT must be a port number from 1 to 65535, not \"abc\""},
      {"METRICS_PORT=0", "METRICS_PORT must be a port number from 1 to 65535, not \"0\""},
      {"METRICS_PORT=65536", "METRICS_PORT must be a port number from 1 to 65535, not \"65536\""},
      {"METRICS_PORT=-1", "METRICS_PORT must be a port number from 1 to 65535, not \"-1\""},
      {"METRICS_PORT=' 9100'", "METRICS_PORT must be a port number from 1 to 65535, not \" 9100\""},
      {"METRICS_PORT=9100 METRICS_ADDRESS=localhost",
       "METRICS_ADDRESS must be an IPv4 or IPv6 address, not \"localhost\""},
  };
  for (const Case& c : cases) {
    auto out = RunServer(c.env);
    EXPECT_EQ(out.status, 1) << c.env << "\n" << out.output;
    EXPECT_NE(out.output.find("Failed to start server: " + c.message), std::string::npos) << c.env << "\n" << out.output;
    EXPECT_EQ(out.output.find("Database migrated successfully"), std::string::npos) << c.env;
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
