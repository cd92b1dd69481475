#pragma once
// The database settings and the one shared database handle.
#include <memory>

#include "db/pool.h"
#include "db/settings.h"
#include "models/store.h"

namespace config {

// Handler threads and database connections: the same number, so a handler
// never waits for a connection except under overload. Twelve keep two cores
// busy while handlers wait on the database, reads and commits alike: against
// 8, creations ran about 10% faster and reads no slower; 16 slowed reads
// down again, and 32 by a third (bench/run.sh's alternating rounds).
inline constexpr std::size_t kPoolSize = 12;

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
