#pragma once
// The database settings and the one shared database handle.
#include <memory>

#include "db/pool.h"
#include "db/settings.h"
#include "models/store.h"

namespace config {

// Handler threads for reads (GET, HEAD, OPTIONS) and for requests that may
// write (web/handler_pools.h), and one database connection for each, so a
// handler never waits for a connection except under overload. Readers keep
// the cores busy while they wait on the database; a writer mostly waits for
// its commit's disk write, which commits in flight at the same time share.
// The measurements behind both sizes: bench/README.md, "Handler threads and
// database connections".
inline constexpr std::size_t kReadHandlers = 12;
inline constexpr std::size_t kWriteHandlers = 20;
inline constexpr std::size_t kPoolSize = kReadHandlers + kWriteHandlers;

// DB_HOST (default 127.0.0.1), DB_PORT (default 3306), DB_USER, DB_PASSWORD,
// DB_NAME (default "events_db"). Throws std::invalid_argument or
// std::out_of_range on a DB_PORT that is not a number.
db::Settings DatabaseSettingsFromEnv();

// The shared handle, set once by ConnectDB.
extern std::unique_ptr<db::Pool> DB;

// Opens DB with pool_size connections; the first one at once, so a wrong
// setting fails here. On failure the cause goes to standard output and
// "Database connection failed" to standard error, and false is returned: the
// start-up sequence then ends the process.
bool ConnectDB(const db::Settings& settings, std::size_t pool_size);

// The record store over DB.
inline models::Store Store() { return models::Store(*DB); }

}  // namespace config
