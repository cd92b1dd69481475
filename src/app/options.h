#pragma once
// What may differ between one run of the server and another. A default
// Options is the program as users run it: port 8080 on all interfaces, the
// database settings from the environment. Tests change only the port, the
// listening address, the database and the number of threads.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "config/database.h"
#include "db/settings.h"
#include "web/edge_limits.h"

namespace app {

struct Options {
  std::string address = "::";  // all interfaces, IPv4 clients included
  std::uint16_t port = 8080;   // 0: any free port (see Application::Port)
  std::size_t io_threads = 2;
  // Handler threads for reads and for requests that may write (none: writes
  // run on the readers' threads), and a database connection for each.
  // Unset: HANDLER_THREADS and WRITE_HANDLER_THREADS, by default
  // config::kReadHandlers and config::kWriteHandlers (app/instance_settings.h).
  std::optional<std::size_t> handler_threads;
  std::optional<std::size_t> write_handler_threads;
  // Unset: DRAIN_SECONDS (default 10), the longest a drain takes.
  std::optional<std::chrono::milliseconds> drain_time;
  // Unset: UPLOADS_DIR (default "uploads"), where uploads are stored and
  // served from.
  std::optional<std::string> uploads_dir;
  // Unset: DB_HOST, DB_PORT, DB_USER, DB_PASSWORD and DB_NAME.
  std::optional<db::Settings> database;
  // Replaces the database name of those settings.
  std::optional<std::string> database_name;
  // Unset: the bounds on connections from the environment
  // (web::EdgeLimitsFromEnvironment).
  std::optional<web::EdgeLimits> limits;
  // Replaces JWT_SECRET, the secret that access tokens are signed with.
  std::optional<std::string> token_secret;
  // Replaces SWAGGER_UI_DIR, where the API browser's files are read from.
  std::optional<std::string> swagger_ui_dir;
  // Replaces REDIS_URL, the Redis that relays chat between instances (empty:
  // none, every conversation's chat stays in this process).
  std::optional<std::string> redis_url;

  bool operator==(const Options&) const = default;
};

}  // namespace app
