/*
 * Runs a database server of the test's own through a shell script, with its data in a new
 * directory under /tmp and a port from FreePort(). The object's lifetime spans the server's start
 * and its removal. The settings for a database created in it can go to ServerOptions().
 */
#include "support/private_database.h"

#include "support/loopback_ports.h"

#include <unistd.h>

#include <cstdlib>

namespace support {

namespace {

const std::string kScript = std::string(PROJECT_SOURCE_DIR) + "/scripts/local-db.sh";

int Shell(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()); }

}  // namespace

PrivateDatabase::PrivateDatabase() {
  char dir[] = "/tmp/private-db-XXXXXX";
  // dir_ stays empty here, which tells the destructor that there is nothing to stop or delete.
  if (!mkdtemp(dir)) return;
  dir_ = dir;
  datadir_ = dir_ + "/data";
  port_ = FreePort();
  started_ = Start();
}

PrivateDatabase::~PrivateDatabase() {
  if (dir_.empty()) return;
  // The server is stopped first, so its files are not deleted while it runs.
  Stop();
  Shell("rm -rf " + dir_);
}

bool PrivateDatabase::Start() { return Shell(kScript + " start " + datadir_ + " " + std::to_string(port_)) == 0; }

bool PrivateDatabase::Stop() { return Shell(kScript + " stop " + datadir_) == 0; }

bool PrivateDatabase::Sql(const std::string& sql) {
  return Shell(kScript + " sql " + datadir_ + " \"" + sql + "\"") == 0;
}

db::Settings PrivateDatabase::CreateDatabaseWithAccount(const std::string& name) {
  // The name "shop" gives the account "shop_app" and the password "shop-pw".
  const std::string account = name + "_app", password = name + "-pw";
  Sql("CREATE DATABASE " + name + "; CREATE USER '" + account + "'@'127.0.0.1' IDENTIFIED BY '" + password +
      "'; GRANT ALL ON " + name + ".* TO '" + account + "'@'127.0.0.1';");
  return db::Settings{"127.0.0.1", port_, account, password, name};
}

app::Options ServerOptions(const db::Settings& database, std::size_t handler_threads) {
  app::Options options;
  options.address = "127.0.0.1";
  options.port = 0;
  options.io_threads = 1;
  options.handler_threads = handler_threads;
  options.write_handler_threads = 0;
  options.database = database;
  return options;
}

}  // namespace support
