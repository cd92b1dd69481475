#include "models/store.h"

namespace models {

StoreResult<bool> Store::Transaction(const std::function<bool(Store&)>& body, Loc loc) {
  if (conn_) {  // already inside one
    return body(*this);
  }
  auto lease = pool_->Acquire();
  if (!lease.ok()) return DatabaseError(lease.error());
  db::Connection& conn = **lease;
  if (auto begun = conn.ExecText("START TRANSACTION", loc); !begun.ok()) return DatabaseError(begun.error());
  Store inner(conn);
  bool commit = body(inner);
  if (!commit) {
    conn.ExecText("ROLLBACK", loc);
    return false;
  }
  if (auto done = conn.ExecText("COMMIT", loc); !done.ok()) {
    conn.ExecText("ROLLBACK", loc);
    return DatabaseError(done.error());
  }
  return true;
}

}  // namespace models
