#include "config/database.h"

#include <cstdlib>
#include <string>

#include "util/log.h"

namespace config {

std::unique_ptr<db::Pool> DB;

namespace {

std::string Env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// What an operator does about the database refusing this instance, for
// the refusals that are about its settings rather than the network.
std::string RefusalAdvice(const db::Error& error, std::size_t pool_size) {
  switch (error.code) {
    case 1040:  // too many connections
    case 1203:  // the account's max_user_connections
    case 1226:  // the account's MAX_USER_CONNECTIONS resource
      return "the database refuses more connections (" + error.message + "): this instance opens up to " +
             std::to_string(pool_size) +
             " (HANDLER_THREADS + WRITE_HANDLER_THREADS); raise the database's max_connections or lower them";
    case 1044:
    case 1045:
      return "the database refuses the account (" + error.message + "): check DB_USER, DB_PASSWORD and DB_NAME";
    default:
      return "";
  }
}

}  // namespace

db::Settings DatabaseSettingsFromEnv() {
  db::Settings s;
  s.host = Env("DB_HOST", "127.0.0.1");
  s.port = static_cast<unsigned>(std::stoul(Env("DB_PORT", "3306")));
  s.user = Env("DB_USER");
  s.password = Env("DB_PASSWORD");
  s.name = Env("DB_NAME", "events_db");
  return s;
}

bool ConnectDB(const db::Settings& settings, std::size_t pool_size) {
  auto pool = db::Pool::Open(settings, pool_size);
  if (!pool.ok()) {
    util::WriteStdout("failed to connect to database: " + pool.error().Text() + "\n");
    if (std::string advice = RefusalAdvice(pool.error(), pool_size); !advice.empty()) util::Log(advice);
    util::WriteStderr("Database connection failed\n");
    return false;
  }
  DB = std::move(pool.value());
  return true;
}

}  // namespace config
