/*
 * Formats a database error and sorts its number into the two groups that Connection acts on:
 * broken connections and lock conflicts.
 */
#include "db/error.h"

#include <errmsg.h>
#include <mysqld_error.h>

namespace db {

std::string Error::Text() const {
  std::string out = "Error " + std::to_string(code);
  if (!sqlstate.empty()) out += " (" + sqlstate + ")";
  return out + ": " + message;
}

bool Error::BrokenConnection() const {
  switch (code) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_CONN_HOST_ERROR:
    case CR_CONNECTION_ERROR:
    // After this error the client and server disagree on whose turn it is, so the connection
    // counts as broken.
    case CR_COMMANDS_OUT_OF_SYNC:
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
    case 4031:  // ER_CLIENT_INTERACTION_TIMEOUT: the server closed an idle connection
      return true;
    default:
      return false;
  }
}

bool Error::LockConflict() const { return code == ER_LOCK_DEADLOCK || code == ER_LOCK_WAIT_TIMEOUT; }

}  // namespace db
