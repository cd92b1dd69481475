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

void ConnectDB() {
  db::Settings settings;
  try {
    settings = DatabaseSettingsFromEnv();
  } catch (const std::exception&) {
    util::WriteStdout("invalid DB_PORT: " + Env("DB_PORT") + "\n");
    util::WriteStderr("Database connection failed\n");
    std::exit(1);
  }
  auto pool = db::Pool::Open(settings, kPoolSize);
  if (!pool.ok()) {
    util::WriteStdout("failed to connect to database: " + pool.error().Text() + "\n");
    util::WriteStderr("Database connection failed\n");
    std::exit(1);
  }
  DB = std::move(pool.value());
}

}  // namespace config
