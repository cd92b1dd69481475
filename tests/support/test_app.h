#pragma once
// The whole server in the test process: a fresh database of its own on the
// MariaDB server the test script started, the schema migrated, every route
// registered, listening on an ephemeral port.
#include <gtest/gtest.h>

#include <string>

#include "app/application.h"
#include "models/records.h"
#include "models/store.h"
#include "support/http_client.h"

namespace support {

// Bounds on connections for the in-process server, instead of the
// environment's; only before its first use (e.g. short ones, to see them act).
void UseEdgeLimits(const web::EdgeLimits& limits);

// The in-process server, started on first use exactly as the program starts,
// on an ephemeral port and a database of its own.
app::Application& App();
// Its port.
unsigned short Port();

// Removes every row of every table.
void ClearTables();

// The record store on the test database.
models::Store Store();

// Shorthands for requests to the in-process server.
HttpResponse Get(const std::string& target, const Headers& headers = {});
HttpResponse Send(const std::string& method, const std::string& target, const std::string& body = "",
                  const Headers& headers = {});

// Factories: insert a record with sensible values and return it.
models::User MakeUser(const std::string& email, const std::string& role = "attendee",
                      std::optional<std::string> organizer_status = std::nullopt);
models::Event MakeEvent(std::uint64_t owner, const std::string& title, const std::string& status = "published",
                        const std::string& date = "2030-01-01");

// The record with that primary key as stored now; the test fails, and an
// empty record comes back, when it cannot be read.
template <class R>
R Stored(std::uint64_t id) {
  auto record = Store().FirstById<R>(id);
  EXPECT_TRUE(record.ok()) << id;
  return record.ok() ? *record : R{};
}

// A token for the user as sign-in would issue it now (no password involved).
std::string TokenFor(const models::User& user);
// The Authorization header carrying a bearer token.
Headers Bearer(const std::string& token);

// Runs one SQL statement on the test database, e.g. to create a trigger that
// makes a write fail; the test fails when the statement does.
void ExecSql(const std::string& sql);

// While it lives, the table is renamed away, so every statement on it fails.
class HiddenTable {
 public:
  explicit HiddenTable(std::string name);
  ~HiddenTable();
  HiddenTable(const HiddenTable&) = delete;
  HiddenTable& operator=(const HiddenTable&) = delete;

 private:
  std::string name_;
};

// While it lives, every write of the kind given ("INSERT" or "UPDATE") on
// the table fails inside the database with the message "refused by test";
// with a condition on the written row (e.g. "NEW.page = 'boom'"), only the
// writes of rows that meet it.
class RefusedWrites {
 public:
  RefusedWrites(const std::string& table, const std::string& write, const std::string& condition = "");
  ~RefusedWrites();
  RefusedWrites(const RefusedWrites&) = delete;
  RefusedWrites& operator=(const RefusedWrites&) = delete;

 private:
  std::string trigger_;
};

}  // namespace support
