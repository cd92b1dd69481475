/*
 * Runs SQL on one MariaDB connection and turns results and failures into the program's own types.
 * A statement with values goes through Run: Prepared finds or prepares the handle, Execute binds
 * and sends the values, and a reader collects rows or counts. Run then times the work, traces it
 * and passes a failure to Fail, which updates the health and lock conflict marks and drops cached
 * handles. ExecText sends plain text past the cache but keeps the same marks. The connection and
 * its cached statements share one session, so when it breaks the statements go too.
 */
#include "db/connection.h"

#include <errmsg.h>

#include <cstring>

#include "db/diagnostics.h"
#include "db/mysql_time.h"

namespace db {

namespace {

constexpr unsigned kConnectTimeoutSeconds = 5;
constexpr unsigned kReadWriteTimeoutSeconds = 60;
constexpr unsigned kTooManyPreparedStatements = 1461;  // ER_MAX_PREPARED_STMT_COUNT_REACHED

// Copies the handle's error into an owned Error, because the next call on the handle overwrites
// these texts.
Error HandleError(MYSQL* m) {
  return Error{mysql_errno(m), mysql_sqlstate(m), mysql_error(m)};
}

// Storage that must outlive mysql_stmt_bind_param for one parameter.
struct ParamStorage {
  union {
    long long i;
    unsigned long long u;
    double d;
    signed char b;
  };
  MYSQL_TIME time;
  unsigned long length;
};

// Points bind at memory that the library reads only at execute. Scalars are copied into storage,
// but text is bound in place, so both the storage and the original Value must stay alive and
// unmoved until mysql_stmt_execute returns.
void BindParam(const Value& value, MYSQL_BIND& bind, ParamStorage& storage) {
  std::memset(&bind, 0, sizeof bind);
  struct Visitor {
    MYSQL_BIND& bind;
    ParamStorage& s;
    void operator()(Null) const { bind.buffer_type = MYSQL_TYPE_NULL; }
    void operator()(std::int64_t v) const {
      s.i = v;
      bind.buffer_type = MYSQL_TYPE_LONGLONG;
      bind.buffer = &s.i;
    }
    void operator()(std::uint64_t v) const {
      s.u = v;
      bind.buffer_type = MYSQL_TYPE_LONGLONG;
      bind.buffer = &s.u;
      // Without this flag 18446744073709551615 would be sent as -1, as both have the same 64 bits.
      bind.is_unsigned = 1;
    }
    void operator()(double v) const {
      s.d = v;
      bind.buffer_type = MYSQL_TYPE_DOUBLE;
      bind.buffer = &s.d;
    }
    void operator()(bool v) const {
      s.b = v ? 1 : 0;
      bind.buffer_type = MYSQL_TYPE_TINY;
      bind.buffer = &s.b;
    }
    void operator()(const std::string& v) const {
      s.length = static_cast<unsigned long>(v.size());
      bind.buffer_type = MYSQL_TYPE_STRING;
      bind.buffer = const_cast<char*>(v.data());
      bind.buffer_length = s.length;
      bind.length = &s.length;
    }
    void operator()(const util::Time& t) const {
      s.time = ToMysqlTime(t);
      bind.buffer_type = MYSQL_TYPE_DATETIME;
      bind.buffer = &s.time;
    }
  };
  std::visit(Visitor{bind, storage}, value.get());
}

// How one result column is received.
enum class ColumnKind { Integer, Double, Time, Text };

// Types without a case, such as DECIMAL, TIME and BLOB, arrive as text; for DECIMAL this keeps
// every digit, which a double could not.
ColumnKind KindOf(const MYSQL_FIELD& field) {
  switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return ColumnKind::Integer;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return ColumnKind::Double;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      return ColumnKind::Time;
    default:
      return ColumnKind::Text;
  }
}

// Receives one column, row after row: FetchAll binds these members once, each fetch overwrites
// them, and Read copies the current value out before the next fetch.
struct ColumnBuffer {
  ColumnKind kind;
  bool is_unsigned = false;
  long long i = 0;
  double d = 0;
  MYSQL_TIME time{};
  std::string text;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;

  Value Read() const {
    if (is_null) return Value();
    switch (kind) {
      case ColumnKind::Integer:
        // The bits arrive in a signed field, so an unsigned 18446744073709551615 sits in i as -1
        // and the cast restores it.
        if (is_unsigned) return Value(static_cast<std::uint64_t>(i));
        return Value(static_cast<std::int64_t>(i));
      case ColumnKind::Double:
        return Value(d);
      case ColumnKind::Time:
        return Value(FromMysqlTime(time));
      case ColumnKind::Text:
        // The buffer is as large as the column's longest value, so length marks the end of this
        // one; bytes after it may be left from an earlier row.
        return Value(std::string(text.data(), length));
    }
    return Value();
  }
};

// Frees the rows that store_result read. The connector frees them only
// while its row cursor is on a row: once every row was fetched, they would
// stay with the statement (kept in the cache) until its next execution, so
// each cached statement would hold its last result. Putting the cursor back
// on the first row lets them go now.
void ReleaseResult(MYSQL_STMT* stmt) {
  if (mysql_stmt_num_rows(stmt) > 0) mysql_stmt_data_seek(stmt, 0);
  mysql_stmt_free_result(stmt);
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::Open(const Settings& s) {
  MYSQL* m = mysql_init(nullptr);
  if (!m) return Error{CR_OUT_OF_MEMORY, "HY000", "cannot allocate a connection handle"};
  // From here conn owns the handle, so the failure return below closes it too.
  std::unique_ptr<Connection> conn(new Connection(m));
  my_bool off = 0;
  unsigned connect_timeout = kConnectTimeoutSeconds, rw_timeout = kReadWriteTimeoutSeconds;
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // A silent reconnect would start a new session, losing the open transaction and every prepared
  // statement while the cache still held their handles. A lost connection must show up as an error
  // instead.
  mysql_options(m, MYSQL_OPT_RECONNECT, &off);
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &rw_timeout);
  mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &rw_timeout);
  // The options above take effect only because they are set before this call. CLIENT_FOUND_ROWS
  // makes an UPDATE count the rows it matched: setting a role to the value it already has reports
  // 1, not 0, so 0 means that no row matched.
  if (!mysql_real_connect(m, s.host.c_str(), s.user.empty() ? nullptr : s.user.c_str(),
                          s.password.c_str(), s.name.empty() ? nullptr : s.name.c_str(), s.port, nullptr, CLIENT_FOUND_ROWS)) {
    return HandleError(m);
  }
  return conn;
}

Connection::~Connection() {
  statements_.Clear();  // statements close before their connection
}

bool Connection::Ping() {
  healthy_ = mysql_ping(mysql_.get()) == 0;
  // Prepared statements belong to the server session, so they are of no use once it is gone.
  if (!healthy_) statements_.Clear();
  return healthy_;
}

Error Connection::StmtError(MYSQL_STMT* stmt) {
  return Error{mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt)};
}

// Call this once the outcome has been read: it drops the failed statement from the cache, or the
// whole cache when the connection broke, so a MYSQL_STMT pointer from Prepared must not be used
// afterwards. The error is taken by value and so survives that. The next run of the same SQL
// prepares it anew.
Error Connection::Fail(std::string_view sql, Error error) {
  if (error.LockConflict()) lock_conflict_ = true;
  if (error.BrokenConnection()) {
    healthy_ = false;
    statements_.Clear();
  } else {
    statements_.Erase(sql);
  }
  return error;
}

// The server refuses a statement past its global max_prepared_stmt_count;
// closing this connection's least recently used ones makes room for it.
Result<MYSQL_STMT*> Connection::Prepared(std::string_view sql) {
  // The cache is keyed by the SQL text, so two texts that differ only in a space take two entries.
  if (MYSQL_STMT* cached = statements_.Find(sql)) return cached;
  while (true) {
    StmtPtr stmt(mysql_stmt_init(mysql_.get()));
    if (!stmt) return HandleError(mysql_.get());
    if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) == 0) {
      my_bool update_max_length = 1;
      // Makes mysql_stmt_store_result work out each column's longest value. FetchAll sizes its
      // text buffers from that max_length, so without this attribute long text would not fit.
      mysql_stmt_attr_set(stmt.get(), STMT_ATTR_UPDATE_MAX_LENGTH, &update_max_length);
      return statements_.Insert(sql, std::move(stmt));
    }
    Error error = StmtError(stmt.get());
    // Each further turn needs EvictOldest to have returned true; once it returns false, or for any
    // other error number, the error goes to the caller.
    if (error.code != kTooManyPreparedStatements || !statements_.EvictOldest()) return error;
  }
}

namespace {

// Binds params and executes; the error, if any.
std::optional<Error> Execute(MYSQL_STMT* stmt, std::span<const Value> params) {
  auto error = [&] {
    return Error{mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt)};
  };
  // mysql_stmt_bind_param takes no count and reads as many binds as the statement has
  // placeholders, so a shorter params would make it read past the end of the array.
  if (mysql_stmt_param_count(stmt) != params.size()) {
    return Error{2034, "HY000", "statement expects " + std::to_string(mysql_stmt_param_count(stmt)) +
                                    " values, got " + std::to_string(params.size())};
  }
  std::vector<MYSQL_BIND> binds(params.size());
  // Both vectors get their full size up front: the binds hold addresses inside storage, and
  // growing it would leave them dangling.
  std::vector<ParamStorage> storage(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) BindParam(params[i], binds[i], storage[i]);
  if (!params.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0) return error();
  if (mysql_stmt_execute(stmt) != 0) return error();
  return std::nullopt;
}

}  // namespace

Result<Rows> Connection::FetchAll(MYSQL_STMT* stmt) {
  Rows out;
  // Brings the whole result to the client first. This must come before the metadata is read,
  // because max_length is known only after all rows have been seen.
  if (mysql_stmt_store_result(stmt) != 0) {
    Error e = StmtError(stmt);
    ReleaseResult(stmt);
    return e;
  }
  // No metadata means that the statement yields no columns; the answer is then an empty Rows, not
  // an error.
  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
  if (!meta) {
    ReleaseResult(stmt);
    return out;
  }
  unsigned count = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  std::vector<ColumnBuffer> buffers(count);
  std::vector<MYSQL_BIND> binds(count);
  for (unsigned c = 0; c < count; ++c) {
    // The bind keeps the addresses of this buffer's members, so buffers must not be resized after
    // this loop starts.
    ColumnBuffer& b = buffers[c];
    MYSQL_BIND& bind = binds[c];
    std::memset(&bind, 0, sizeof bind);
    out.columns.emplace_back(fields[c].name);
    b.kind = KindOf(fields[c]);
    b.is_unsigned = (fields[c].flags & UNSIGNED_FLAG) != 0;
    bind.is_null = &b.is_null;
    bind.error = &b.error;
    bind.length = &b.length;
    switch (b.kind) {
      case ColumnKind::Integer:
        bind.buffer_type = MYSQL_TYPE_LONGLONG;
        bind.buffer = &b.i;
        bind.is_unsigned = b.is_unsigned;
        break;
      case ColumnKind::Double:
        bind.buffer_type = MYSQL_TYPE_DOUBLE;
        bind.buffer = &b.d;
        break;
      case ColumnKind::Time:
        bind.buffer_type = MYSQL_TYPE_DATETIME;
        bind.buffer = &b.time;
        break;
      case ColumnKind::Text:
        // If the longest value has 5 bytes the buffer gets 5; a column of empty or NULL values
        // still gets 1, so that there is a real buffer to point at.
        b.text.resize(std::max<unsigned long>(fields[c].max_length, 1));
        bind.buffer_type = MYSQL_TYPE_STRING;
        bind.buffer = b.text.data();
        bind.buffer_length = static_cast<unsigned long>(b.text.size());
        break;
    }
  }
  mysql_free_result(meta);
  // A cached statement is bound again on each call, because the buffers of the previous call are
  // gone.
  if (mysql_stmt_bind_result(stmt, binds.data()) != 0) {
    Error e = StmtError(stmt);
    ReleaseResult(stmt);
    return e;
  }
  out.rows.reserve(mysql_stmt_num_rows(stmt));
  while (true) {
    int rc = mysql_stmt_fetch(stmt);
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) {
      Error e = StmtError(stmt);
      ReleaseResult(stmt);
      return e;
    }
    std::vector<Value> row;
    row.reserve(count);
    for (const ColumnBuffer& b : buffers) row.push_back(b.Read());
    out.rows.push_back(std::move(row));
  }
  ReleaseResult(stmt);
  return out;
}

template <class T, class ReadOutcome, class RowCount>
Result<T> Connection::Run(std::string_view sql, std::span<const Value> params, util::SourceLocation where,
                          unsigned refusal, ReadOutcome read_outcome, RowCount row_count) {
  // The measured time covers preparing, executing and reading all rows, so a statement that is
  // slow only in its fetch counts as slow too.
  auto started = std::chrono::steady_clock::now();
  last_used_ = started;
  Result<T> result = [&]() -> Result<T> {
    auto stmt = Prepared(sql);
    if (!stmt.ok()) return stmt.error();
    if (auto error = Execute(*stmt, params)) return *error;
    return read_outcome(*stmt);
  }();
  auto elapsed = std::chrono::steady_clock::now() - started;
  if (!result.ok()) {
    // With refusal 1048, for example, an insert that fails with 1048 is not traced, but it still
    // goes through Fail and returns the error. The test for 0 keeps an error whose own code is 0
    // from being taken for a refusal.
    if (refusal == 0 || result.error().code != refusal) {
      std::string text = result.error().Text();
      TraceStatement(where, &text, elapsed, 0, sql, params);
    }
    return Fail(sql, result.error());
  }
  TraceStatement(where, nullptr, elapsed, row_count(*result), sql, params);
  return result;
}

Result<Rows> Connection::Query(std::string_view sql, std::span<const Value> params,
                               util::SourceLocation where) {
  return Run<Rows>(
      sql, params, where, 0, [&](MYSQL_STMT* stmt) { return FetchAll(stmt); },
      [](const Rows& rows) { return rows.rows.size(); });
}

Result<ExecOutcome> Connection::Exec(std::string_view sql, std::span<const Value> params,
                                     util::SourceLocation where) {
  return ExecRefusable(sql, params, 0, where);
}

Result<ExecOutcome> Connection::ExecRefusable(std::string_view sql, std::span<const Value> params,
                                              unsigned refusal, util::SourceLocation where) {
  return Run<ExecOutcome>(
      sql, params, where, refusal,
      [](MYSQL_STMT* stmt) -> Result<ExecOutcome> {
        ExecOutcome outcome{mysql_stmt_affected_rows(stmt), mysql_stmt_insert_id(stmt)};
        mysql_stmt_free_result(stmt);
        return outcome;
      },
      [](const ExecOutcome& outcome) { return outcome.affected; });
}

// Marks a failure as Fail does, except that there is no cache entry to erase for a text statement.
Result<ExecOutcome> Connection::ExecText(std::string_view sql, util::SourceLocation where) {
  last_used_ = std::chrono::steady_clock::now();
  auto started = std::chrono::steady_clock::now();
  MYSQL* m = mysql_.get();
  std::optional<Error> error;
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
    // A result left unread would make the next command on this connection fail as out of sync, so
    // any rows are fetched and thrown away.
    error = HandleError(m);
  } else if (MYSQL_RES* res = mysql_store_result(m)) {
    mysql_free_result(res);
  }
  auto elapsed = std::chrono::steady_clock::now() - started;
  if (error) {
    std::string text = error->Text();
    TraceStatement(where, &text, elapsed, 0, sql, {});
    if (error->LockConflict()) lock_conflict_ = true;
    if (error->BrokenConnection()) {
      healthy_ = false;
      statements_.Clear();
    }
    return *error;
  }
  ExecOutcome outcome{mysql_affected_rows(m), mysql_insert_id(m)};
  TraceStatement(where, nullptr, elapsed, outcome.affected, sql, {});
  return outcome;
}

}  // namespace db
