/*
 * Holds a write lock on one table through its own database connection, which has to stay open
 * because the server ties the lock to the session. If opening fails, conn_ stays null, Unlock()
 * does nothing and WaitForWaiter() returns false at once.
 */
#include "support/locked_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "config/database.h"

namespace support {

LockedTable::LockedTable(const std::string& table) {
  db::Settings settings = config::DatabaseSettingsFromEnv();
  const char* name = std::getenv("TEST_DB_NAME");
  settings.name = name && *name ? name : "events_test";
  auto conn = db::Connection::Open(settings);
  EXPECT_TRUE(conn.ok()) << conn.error().Text();
  if (!conn.ok()) return;
  conn_ = std::move(conn.value());
  auto locked = conn_->ExecText("LOCK TABLES `" + table + "` WRITE");
  EXPECT_TRUE(locked.ok()) << locked.error().Text();
}

LockedTable::~LockedTable() { Unlock(); }

void LockedTable::Unlock() {
  if (conn_) conn_->ExecText("UNLOCK TABLES");
}

bool LockedTable::WaitForWaiter() {
  for (int i = 0; i < 500 && conn_; ++i) {
    // The locking session can still read information_schema under LOCK TABLES. The count covers
    // the whole server, so a wait on another table satisfies it too.
    auto rows = conn_->Query(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE STATE LIKE 'Waiting for table%'", {});
    if (rows.ok() && !rows->rows.empty()) {
      const std::int64_t* n = rows->rows[0][0].As<std::int64_t>();
      if (n && *n > 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace support
