// The server program's start-up failures: each ends the process before the
// port is opened, with its message and a non-zero status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <regex>

#include "config/database.h"
#include "db/connection.h"
#include "support/private_database.h"
#include "support/shell_command.h"

namespace {

// Stays at -1 when the command did not exit normally, so a test that wants 1 does not take a crash
// for an orderly refusal.
struct Outcome {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs the server program with extra environment settings (VAR=value or -u VAR).
Outcome RunServer(const std::string& env) {
  // The text goes through a shell: several settings may be given with spaces between them, and a
  // value that contains a space needs quotes of its own. Variables not named here are inherited
  // from the test's environment.
  support::CommandRun run = support::RunShellCommand("env " + env + " " + EVENTS_API_BINARY + " 2>&1");
  return {WIFEXITED(run.wait_status) ? WEXITSTATUS(run.wait_status) : -1, run.output};
}

TEST(StartupTest, RefusesToStartWithoutTokenSecret) {
  // A variable that is removed and one that is set but empty must be refused alike.
  for (std::string env : {"-u JWT_SECRET", "JWT_SECRET="}) {
    auto out = RunServer(env);
    EXPECT_NE(out.status, 0) << env;
    EXPECT_NE(out.output.find("JWT_SECRET is not set"), std::string::npos) << out.output;
    // The success line of the migration must be missing, which shows that the refusal came before
    // the database was migrated. The other settings tests use the same check.
    EXPECT_EQ(out.output.find("Database migrated successfully"), std::string::npos);
  }
}

TEST(StartupTest, RefusesToStartWithAMalformedRedisUrl) {
  // Three ways to be malformed: no scheme, a port that is not a number, and a password without a
  // host.
  for (std::string url : {"localhost:6379", "redis://cache:port", "'redis://:s3cret@'"}) {
    auto out = RunServer("REDIS_URL=" + url);
    EXPECT_EQ(out.status, 1) << url;
    std::regex refused(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} REDIS_URL is malformed: .*; refusing to start)");
    EXPECT_TRUE(std::regex_search(out.output, refused)) << out.output;
    // The third URL carries a password; the message about the malformed URL must not repeat it.
    EXPECT_EQ(out.output.find("s3cret"), std::string::npos) << out.output;
    EXPECT_EQ(out.output.find("Database migrated successfully"), std::string::npos);
  }
}

TEST(StartupTest, RefusesToStartWithAnUnusableRedisTimeout) {
  for (std::string env : {"REDIS_COMMAND_TIMEOUT_MS=0", "REDIS_CONNECT_TIMEOUT_MS=1s"}) {
    // The URL itself is well formed, so the timeout is the setting at fault.
    auto out = RunServer("REDIS_URL=redis://127.0.0.1:1 " + env);
    EXPECT_EQ(out.status, 1) << env;
    // For "REDIS_COMMAND_TIMEOUT_MS=0" this is the part before the equals sign, the name that the
    // message must begin with.
    const std::string name = env.substr(0, env.find('='));
    EXPECT_NE(out.output.find(name + " must be a positive whole number of milliseconds"), std::string::npos)
        << out.output;
    EXPECT_EQ(out.output.find("Database migrated successfully"), std::string::npos);
  }
}

TEST(StartupTest, RefusesToStartWithUnusableMetricsSettings) {
  // The values 0 and 65536 lie just outside the range 1 to 65535. The quotes around " 9100" are
  // for the shell, so the leading space reaches the program and must be refused, not trimmed. The
  // address case comes with a valid port so that the address is what fails.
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
  // Replaces just the port; the other database settings stay as the test environment has them.
  auto out = RunServer("DB_PORT=1");
  EXPECT_NE(out.status, 0);
  EXPECT_NE(out.output.find("Database connection failed"), std::string::npos) << out.output;
}

TEST(StartupTest, FailedMigrationLogsAFatalLineAndExitsWithOne) {
  // A table whose existing rows cannot take the wanted column type.
  db::Settings settings = config::DatabaseSettingsFromEnv();
  // Connects to the server without choosing a database, because the broken one is created below.
  settings.name.clear();
  auto conn = db::Connection::Open(settings);
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  const std::string name = "t_startup_broken";
  ASSERT_TRUE((*conn)->ExecText("DROP DATABASE IF EXISTS " + name).ok());
  ASSERT_TRUE((*conn)->ExecText("CREATE DATABASE " + name).ok());
  // The migration wants events.user_id as bigint(20) unsigned. Here it is text, and the row
  // inserted next holds words that cannot become a number, so changing the column type fails.
  ASSERT_TRUE((*conn)->ExecText("CREATE TABLE " + name + ".events (id bigint unsigned AUTO_INCREMENT PRIMARY KEY, "
                                "user_id varchar(20))").ok());
  ASSERT_TRUE((*conn)->ExecText("INSERT INTO " + name + ".events (user_id) VALUES ('not a number')").ok());

  auto out = RunServer("DB_NAME=" + name);
  EXPECT_EQ(out.status, 1) << out.output;
  // Wants the log's date and time, then the fatal text with a database error number. There is no
  // space after the colon, and the pattern depends on that.
  std::regex fatal(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Failed to migrate database:Error \d+ \()");
  EXPECT_TRUE(std::regex_search(out.output, fatal)) << out.output;
  EXPECT_EQ(out.output.find("Database migrated successfully"), std::string::npos);
  (*conn)->ExecText("DROP DATABASE IF EXISTS " + name);
}

TEST(StartupTest, UnusableInstanceSettingsRefuseToStart) {
  struct Case {
    std::string env;
    std::string says;
  };
  // The cases sit outside each setting's own range: 0 is refused for HANDLER_THREADS, while
  // WRITE_HANDLER_THREADS accepts 0 and so is tried with -1. An empty PORT or UPLOADS_DIR is an
  // error and does not fall back to a default.
  for (const Case& c : {Case{"HANDLER_THREADS=0", "HANDLER_THREADS must be a whole number from 1 to 1024, not \"0\""},
                        Case{"HANDLER_THREADS=many", "HANDLER_THREADS must be a whole number from 1 to 1024"},
                        Case{"HANDLER_THREADS=2000", "HANDLER_THREADS must be a whole number from 1 to 1024"},
                        Case{"WRITE_HANDLER_THREADS=-1", "WRITE_HANDLER_THREADS must be a whole number from 0 to 1024"},
                        Case{"DRAIN_SECONDS=1.5", "DRAIN_SECONDS must be a whole number from 0 to 3600"},
                        Case{"PORT=70000", "PORT must be a whole number from 1 to 65535"},
                        Case{"PORT=", "PORT must be a whole number from 1 to 65535, not \"\""},
                        Case{"LISTEN_ADDRESS=localhost", "LISTEN_ADDRESS must be an IPv4 or IPv6 address, not \"localhost\""},
                        Case{"UPLOADS_DIR=", "UPLOADS_DIR must name a directory"}}) {
    auto out = RunServer(c.env);
    EXPECT_EQ(out.status, 1) << c.env << "\n" << out.output;
    EXPECT_NE(out.output.find("Failed to start server: " + c.says), std::string::npos) << c.env << "\n" << out.output;
    EXPECT_EQ(out.output.find("Database migrated successfully"), std::string::npos) << c.env;
  }
}

// Expects two messages together: the particular cause, a refused login, and the general line that
// the connection failed.
TEST(StartupTest, RefusedAccountIsNamedAsTheCause) {
  auto out = RunServer("DB_PASSWORD=not-the-password");
  EXPECT_EQ(out.status, 1) << out.output;
  EXPECT_NE(out.output.find("the database refuses the account (Access denied"), std::string::npos) << out.output;
  EXPECT_NE(out.output.find("Database connection failed"), std::string::npos) << out.output;
}

TEST(StartupTest, DatabaseWithNoConnectionLeftIsNamedAsTheCause) {
  // A database server of the test's own, so the limit on the account cannot disturb other tests.
  support::PrivateDatabase database;
  ASSERT_TRUE(database.Started());
  db::Settings settings = database.CreateDatabaseWithAccount("full");
  ASSERT_TRUE(database.Sql("ALTER USER '" + settings.user + "'@'127.0.0.1' WITH MAX_USER_CONNECTIONS 1;"));
  // Has to stay open until the program has run. It uses up the account's limit of one, so the
  // program's first connection is the one refused.
  auto held = db::Connection::Open(settings);  // the one connection the account may have
  ASSERT_TRUE(held.ok()) << held.error().Text();

  auto out = RunServer("DB_HOST=127.0.0.1 DB_PORT=" + std::to_string(settings.port) + " DB_USER=" + settings.user +
                       " DB_PASSWORD=" + settings.password + " DB_NAME=" + settings.name);
  EXPECT_EQ(out.status, 1) << out.output;
  EXPECT_NE(out.output.find("the database refuses more connections"), std::string::npos) << out.output;
  // The message must also say how many connections the program may want and which two settings add
  // up to that number, so that an operator can compare it with the server's limit.
  EXPECT_NE(out.output.find("this instance opens up to 32 (HANDLER_THREADS + WRITE_HANDLER_THREADS)"),
            std::string::npos)
      << out.output;
}

}  // namespace
