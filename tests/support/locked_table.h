#pragma once
// A table of the test database locked for writing by a connection of the
// test's own, so that every statement of the server on it waits: a request
// held in its handler for as long as the test wants.
#include <memory>
#include <string>

#include "db/connection.h"

namespace support {

class LockedTable {
 public:
  // Locks the table in the database TEST_DB_NAME names.
  explicit LockedTable(const std::string& table);
  ~LockedTable();
  LockedTable(const LockedTable&) = delete;
  LockedTable& operator=(const LockedTable&) = delete;

  void Unlock();
  // Waits (a few seconds at most) until a statement of another connection
  // waits for the lock.
  bool WaitForWaiter();

 private:
  std::unique_ptr<db::Connection> conn_;
};

}  // namespace support
