#include "models/store.h"

#include <chrono>
#include <random>
#include <thread>

namespace models {

namespace {

// A transaction that a lock conflict ended is run this many times at most.
constexpr int kTransactionAttempts = 5;

// Waits a random while before the next attempt, longer after each conflict,
// so two transactions that deadlocked do not meet again in step.
void PauseBeforeAttempt(int attempt) {
  thread_local std::minstd_rand random{std::random_device{}()};
  std::uniform_int_distribution<int> millis(1, 4 << attempt);
  std::this_thread::sleep_for(std::chrono::milliseconds(millis(random)));
}

StoreError LockConflictError() {
  return {StoreError::Kind::Database, "the transaction was ended by a lock conflict"};
}

}  // namespace

Store::Attempt Store::TransactionOnce(db::Connection& conn, const std::function<bool(Store&)>& body, Loc loc) {
  if (auto begun = conn.ExecText("START TRANSACTION", loc); !begun.ok()) {
    return {DatabaseError(begun.error()), conn.TakeLockConflict()};
  }
  Store inner(conn);
  bool commit = body(inner);
  // After a lock conflict the database has rolled back the transaction (a
  // deadlock) or the statement (a lock wait timeout): what is left of it is
  // rolled back too, never committed.
  if (conn.TakeLockConflict()) {
    conn.ExecText("ROLLBACK", loc);
    return {LockConflictError(), true};
  }
  if (!commit) {
    conn.ExecText("ROLLBACK", loc);
    return {false, false};
  }
  if (auto done = conn.ExecText("COMMIT", loc); !done.ok()) {
    conn.ExecText("ROLLBACK", loc);
    return {DatabaseError(done.error()), conn.TakeLockConflict()};
  }
  return {true, false};
}

StoreResult<bool> Store::Transaction(const std::function<bool(Store&)>& body, Loc loc) {
  if (conn_) {  // already inside one
    return body(*this);
  }
  auto lease = pool_->Acquire();
  if (!lease.ok()) return DatabaseError(lease.error());
  db::Connection& conn = **lease;
  conn.TakeLockConflict();  // a mark left by an earlier statement is not this transaction's
  for (int attempt = 1;; ++attempt) {
    Attempt done = TransactionOnce(conn, body, loc);
    if (!done.lock_conflict || attempt == kTransactionAttempts) return done.result;
    PauseBeforeAttempt(attempt);
  }
}

}  // namespace models
