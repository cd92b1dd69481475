#pragma once
// A MariaDB server of one test's own (scripts/local-db.sh: a temporary data
// directory, a free port), for tests that stop it or change its global
// settings, which the shared test server must not see.
#include <string>

#include "app/options.h"
#include "db/settings.h"

namespace support {

class PrivateDatabase {
 public:
  // Starts the server; Started() tells whether it answers.
  PrivateDatabase();
  // Stops the server (by its pid) and removes its data.
  ~PrivateDatabase();
  PrivateDatabase(const PrivateDatabase&) = delete;
  PrivateDatabase& operator=(const PrivateDatabase&) = delete;

  bool Started() const { return started_; }
  bool Start();
  bool Stop();
  // Runs SQL as the server's root over its socket; false when it fails.
  bool Sql(const std::string& sql);
  // Creates the database and an account with every right on it alone; the
  // settings to reach it as that account.
  db::Settings CreateDatabaseWithAccount(const std::string& name);

 private:
  std::string dir_;
  std::string datadir_;
  unsigned short port_ = 0;
  bool started_ = false;
};

// A server of a test's own over the given database: on an ephemeral port of
// the loopback address, one I/O thread, and handler_threads handler threads
// (for reads and writes alike) and database connections.
app::Options ServerOptions(const db::Settings& database, std::size_t handler_threads);

}  // namespace support
