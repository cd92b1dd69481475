// Several servers starting at once on one empty database: each migrates,
// on a connection of its own, at the same moment; all succeed and leave the
// schema one migration leaves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "config/database.h"
#include "db/connection.h"
#include "models/migrate.h"

namespace {

db::Settings ServerSettings() {
  db::Settings settings = config::DatabaseSettingsFromEnv();
  settings.name.clear();
  return settings;
}

// An empty database of that name; the settings to reach it.
db::Settings EmptyDatabase(db::Connection& admin, const std::string& name) {
  EXPECT_TRUE(admin.ExecText("DROP DATABASE IF EXISTS `" + name + "`").ok());
  EXPECT_TRUE(admin.ExecText("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4").ok());
  db::Settings settings = ServerSettings();
  settings.name = name;
  return settings;
}

// Each table's CREATE TABLE statement as the server shows it.
std::map<std::string, std::string> Schema(db::Connection& admin, const std::string& database) {
  std::map<std::string, std::string> out;
  for (const auto& table : models::AllTableSchemas()) {
    auto rows = admin.Query("SHOW CREATE TABLE `" + database + "`.`" + table.name + "`", {});
    if (!rows.ok() || rows->rows.empty()) {
      out[table.name] = "<missing>";
      continue;
    }
    const std::string* text = rows->rows[0][1].As<std::string>();
    out[table.name] = text ? *text : "<unreadable>";
  }
  return out;
}

TEST(MigrationLockTest, MigrationsStartedAtOnceAllSucceedWithOneSchema) {
  auto admin = db::Connection::Open(ServerSettings());
  ASSERT_TRUE(admin.ok()) << admin.error().Text();

  // The schema of one migration alone, to compare with.
  const char* test_db = std::getenv("TEST_DB_NAME");
  const std::string base = test_db && *test_db ? test_db : "t_migration_lock_test";
  const std::string alone = base + "_alone";
  const std::string shared = base + "_shared";
  {
    auto conn = db::Connection::Open(EmptyDatabase(**admin, alone));
    ASSERT_TRUE(conn.ok()) << conn.error().Text();
    auto failure = models::AutoMigrate(**conn);
    ASSERT_FALSE(failure) << failure->Text();
  }
  const auto expected = Schema(**admin, alone);

  constexpr int kServers = 6;
  for (int round = 0; round < 3; ++round) {
    const db::Settings settings = EmptyDatabase(**admin, shared);
    std::vector<std::unique_ptr<db::Connection>> connections;
    for (int i = 0; i < kServers; ++i) {
      auto conn = db::Connection::Open(settings);
      ASSERT_TRUE(conn.ok()) << conn.error().Text();
      connections.push_back(std::move(conn.value()));
    }
    std::vector<std::string> failures(kServers);
    std::vector<std::thread> servers;
    for (int i = 0; i < kServers; ++i) {
      servers.emplace_back([&, i] {
        if (auto failure = models::AutoMigrate(*connections[i])) failures[i] = failure->Text();
      });
    }
    for (auto& t : servers) t.join();
    for (int i = 0; i < kServers; ++i) EXPECT_EQ(failures[i], "") << "round " << round << ", server " << i;
    EXPECT_EQ(Schema(**admin, shared), expected) << "round " << round;
  }
}

}  // namespace
