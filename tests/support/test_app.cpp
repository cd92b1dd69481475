/*
 * Keeps one server for the whole test process and gives tests the means to fill, empty and
 * sabotage its database. The first call of App(), directly or through Port(), recreates the
 * database and starts the server; helpers that need config::DB, the store or the token secret call
 * Port() first for that reason. Edge limits are read during that start, so they must be chosen
 * before it. HiddenTable and RefusedWrites change the schema through ExecSql() and undo the change
 * when they go out of scope.
 */
#include "support/test_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "config/database.h"
#include "middleware/token.h"
#include "models/migrate.h"

namespace support {

namespace {

// A variable that is set but empty counts as unset.
std::string TestDatabaseName() {
  const char* name = std::getenv("TEST_DB_NAME");
  return name && *name ? name : "events_test";
}

// Drops and creates the test database so every run starts from nothing.
void RecreateDatabase(const std::string& name) {
  db::Settings settings = config::DatabaseSettingsFromEnv();
  // The connection names no database, as the one for the tests may not exist yet and is dropped
  // next.
  settings.name.clear();
  auto conn = db::Connection::Open(settings);
  if (!conn.ok()) {
    std::fprintf(stderr, "cannot reach the test database server: %s\n", conn.error().Text().c_str());
    std::exit(2);
  }
  (*conn)->ExecText("DROP DATABASE IF EXISTS `" + name + "`");
  auto created = (*conn)->ExecText("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4");
  if (!created.ok()) {
    std::fprintf(stderr, "cannot create the test database: %s\n", created.error().Text().c_str());
    std::exit(2);
  }
}

// A static inside a function exists from its first use, whichever source file's initialisation
// asks for it.
std::optional<web::EdgeLimits>& ChosenEdgeLimits() {
  static std::optional<web::EdgeLimits> limits;
  return limits;
}

app::Application& StartServer() {
  std::string name = TestDatabaseName();
  RecreateDatabase(name);
  app::Options options;
  options.address = "127.0.0.1";
  // Port 0 lets the system pick a free one; Port() reports which.
  options.port = 0;
  options.database_name = name;
  options.swagger_ui_dir = PROJECT_SOURCE_DIR "/node_modules/swagger-ui-dist";
  // Stays empty unless UseEdgeLimits() was called before.
  options.limits = ChosenEdgeLimits();
  auto* application = new app::Application(std::move(options));  // lives as long as the test process
  if (auto failure = application->Start()) {
    std::fprintf(stderr, "the test server did not start: %s\n", failure->reason.c_str());
    std::exit(2);
  }
  return *application;
}

}  // namespace

void UseEdgeLimits(const web::EdgeLimits& limits) { ChosenEdgeLimits() = limits; }

app::Application& App() {
  // The static's initialiser runs once, even when several threads get here together; later calls
  // return the same server.
  static app::Application& application = StartServer();
  return application;
}

unsigned short Port() { return App().Port(); }

models::Store Store() {
  Port();
  return config::Store();
}

void ClearTables() {
  Port();
  auto lease = config::DB->Acquire();
  // ASSERT_TRUE leaves only this function; the calling test goes on, marked as failed.
  ASSERT_TRUE(lease.ok());
  (*lease)->ExecText("SET FOREIGN_KEY_CHECKS = 0");
  // InnoDB refuses to truncate a table that a foreign key refers to while the checks are on. The
  // switch belongs to the session, so all the statements must use this one lease, and the checks
  // go back on before the connection is given up.
  for (const auto& table : models::AllTableSchemas()) (*lease)->ExecText("TRUNCATE TABLE `" + table.name + "`");
  (*lease)->ExecText("SET FOREIGN_KEY_CHECKS = 1");
}

HttpResponse Get(const std::string& target, const Headers& headers) {
  return Request(Port(), "GET", target, "", headers);
}

HttpResponse Send(const std::string& method, const std::string& target, const std::string& body,
                  const Headers& headers) {
  return Request(Port(), method, target, body, headers);
}

models::User MakeUser(const std::string& email, const std::string& role,
                      std::optional<std::string> organizer_status) {
  models::User u;
  u.Name = "User " + email;
  u.Email = email;
  u.Password = "$2a$10$abcdefghijklmnopqrstuuKQ9Tn0ZpE2G/8hQ3mQ7F8iCvB0Jt1aK";
  u.Role = role;
  u.OrganizerStatus = std::move(organizer_status);
  auto created = Store().Create(u);
  EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().text);
  return u;
}

models::Event MakeEvent(std::uint64_t owner, const std::string& title, const std::string& status,
                        const std::string& date) {
  models::Event e;
  e.UserID = owner;
  e.Title = title;
  e.Description = "About " + title;
  e.Category = "Music";
  e.Date = date;
  e.Status = status;
  auto created = Store().Create(e);
  EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().text);
  return e;
}

std::string TokenFor(const models::User& user) {
  Port();  // the server holds the secret once it has started
  auto token = middleware::GenerateToken(user.ID, user.Email, user.Role);
  EXPECT_TRUE(token.ok()) << (token.ok() ? "" : token.error().message);
  // On failure the test is already marked as failed, and the empty token keeps the helper from
  // reading a missing value.
  return token.ok() ? *token : "";
}

Headers Bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

void ExecSql(const std::string& sql) {
  Port();
  auto lease = config::DB->Acquire();
  ASSERT_TRUE(lease.ok());
  auto done = (*lease)->ExecText(sql);
  ASSERT_TRUE(done.ok()) << sql << ": " << (done.ok() ? "" : done.error().Text());
}

// For "users" the table becomes users_hidden until the destructor renames it back, rows included.
HiddenTable::HiddenTable(std::string name) : name_(std::move(name)) {
  ExecSql("RENAME TABLE `" + name_ + "` TO `" + name_ + "_hidden`");
}

HiddenTable::~HiddenTable() { ExecSql("RENAME TABLE `" + name_ + "_hidden` TO `" + name_ + "`"); }

// For table "visits", write "INSERT" and condition "NEW.page = 'boom'" the trigger is
// refuse_visits_INSERT, with the body IF NEW.page = 'boom' THEN SIGNAL ...; END IF. The signal in
// a BEFORE trigger aborts the statement. The condition is not part of the name, so two objects for
// the same table and write cannot live at once.
RefusedWrites::RefusedWrites(const std::string& table, const std::string& write, const std::string& condition)
    : trigger_("refuse_" + table + "_" + write) {
  const std::string refuse = "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by test'";
  ExecSql("CREATE TRIGGER `" + trigger_ + "` BEFORE " + write + " ON `" + table + "` FOR EACH ROW " +
          (condition.empty() ? refuse : "IF " + condition + " THEN " + refuse + "; END IF"));
}

// IF EXISTS lets this pass when the trigger was never created.
RefusedWrites::~RefusedWrites() { ExecSql("DROP TRIGGER IF EXISTS `" + trigger_ + "`"); }

}  // namespace support
