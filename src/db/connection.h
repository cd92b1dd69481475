#pragma once
// One MariaDB connection: prepared statements only (the most recently used
// ones kept per connection), every value bound, results read in the binary
// protocol.
#include <mysql.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "db/error.h"
#include "db/settings.h"
#include "db/statement_cache.h"
#include "db/value.h"
#include "util/result.h"
#include "util/source_location.h"

namespace db {

struct Rows {
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;
};

struct ExecOutcome {
  std::uint64_t affected = 0;   // rows matched (the connection reports found rows)
  std::uint64_t insert_id = 0;
};

template <class T>
using Result = util::Result<T, Error>;

class Connection {
 public:
  // Prepared statements kept per connection. Eight connections keep at most
  // 1024 of the server's max_prepared_stmt_count (16382 by default).
  static constexpr std::size_t kStatementCacheSize = 128;

  static Result<std::unique_ptr<Connection>> Open(const Settings& settings);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result<Rows> Query(std::string_view sql, std::span<const Value> params,
                     util::SourceLocation where = util::SourceLocation::current());
  Result<ExecOutcome> Exec(std::string_view sql, std::span<const Value> params,
                           util::SourceLocation where = util::SourceLocation::current());
  // Exec() of a statement whose refusal with the error number `refusal` is
  // an expected answer (a guarded insert that found nothing to guard it):
  // that refusal is returned like any failure but not reported as one.
  Result<ExecOutcome> ExecRefusable(std::string_view sql, std::span<const Value> params, unsigned refusal,
                                    util::SourceLocation where = util::SourceLocation::current());

  // A statement without values, sent as text and not cached (schema changes,
  // transaction control).
  Result<ExecOutcome> ExecText(std::string_view sql,
                               util::SourceLocation where = util::SourceLocation::current());

  Result<ExecOutcome> Begin() { return ExecText("START TRANSACTION"); }
  Result<ExecOutcome> Commit() { return ExecText("COMMIT"); }
  Result<ExecOutcome> Rollback() { return ExecText("ROLLBACK"); }

  // False once a statement found the connection gone; such a connection is
  // replaced by the pool instead of being reused.
  bool Healthy() const { return healthy_; }
  // Round trip to check a connection that sat idle.
  bool Ping();
  std::chrono::steady_clock::time_point LastUsed() const { return last_used_; }
  // Whether a statement on this connection failed with a lock conflict
  // (Error::LockConflict) since the last call; the mark is cleared.
  bool TakeLockConflict() { return std::exchange(lock_conflict_, false); }
  // Statements prepared and kept on this connection.
  std::size_t CachedStatements() const { return statements_.Size(); }

 private:
  explicit Connection(MYSQL* handle) : mysql_(handle) {}

  Result<MYSQL_STMT*> Prepared(std::string_view sql);
  Error StmtError(MYSQL_STMT* stmt);
  Error Fail(std::string_view sql, Error error);
  Result<Rows> FetchAll(MYSQL_STMT* stmt);
  // Prepares (or reuses), binds and executes, reads the outcome, and reports
  // the statement to the diagnostics when it failed or was slow.
  // A failure with the error number `refusal` (0: none) is not reported.
  template <class T, class ReadOutcome, class RowCount>
  Result<T> Run(std::string_view sql, std::span<const Value> params, util::SourceLocation where,
                unsigned refusal, ReadOutcome read_outcome, RowCount row_count);

  struct MysqlDeleter {
    void operator()(MYSQL* m) const { mysql_close(m); }
  };
  std::unique_ptr<MYSQL, MysqlDeleter> mysql_;
  StatementCache statements_{kStatementCacheSize};
  bool healthy_ = true;
  bool lock_conflict_ = false;
  std::chrono::steady_clock::time_point last_used_ = std::chrono::steady_clock::now();
};

}  // namespace db
