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
    util::WriteStderr("Database connection failed\n");
    return false;
  }
  DB = std::move(pool.value());
  return true;
}

}  // namespace config
