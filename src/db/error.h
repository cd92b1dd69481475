#pragma once
// A database failure as the driver reports it.
#include <string>

namespace db {

// The server's error number for a NULL written to a NOT NULL column.
inline constexpr unsigned kColumnCannotBeNull = 1048;

struct Error {
  unsigned code = 0;
  std::string sqlstate;  // five characters, may be empty
  std::string message;

  // "Error %d (%s): %s", or "Error %d: %s" without a state.
  std::string Text() const;
  // The connection cannot be used any more (server gone, lost, killed).
  bool BrokenConnection() const;
  // A lock conflict: the server ended the transaction as a deadlock victim,
  // or the statement waited too long for a lock. Running the transaction
  // again from its start may succeed.
  bool LockConflict() const;
};

}  // namespace db
