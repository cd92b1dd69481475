#pragma once
// The record store: reads and writes of the stored records, each one SQL
// statement with every value bound. Reads, updates and deletes of the six
// soft-deleted records see live rows only.
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <type_traits>

#include "db/diagnostics.h"
#include "db/pool.h"
#include "models/query.h"
#include "models/row_mapping.h"
#include "models/sql_text.h"
#include "models/store_error.h"
#include "util/source_location.h"

namespace models {

class Store {
 public:
  using Loc = util::SourceLocation;

  explicit Store(db::Pool& pool) : pool_(&pool) {}
  // Every operation runs on this connection (used inside a transaction).
  explicit Store(db::Connection& conn) : conn_(&conn) {}

  // The first row under the conditions, ordered by the caller's order and
  // then the primary key; "record not found" when there is none.
  template <class R>
  StoreResult<R> First(const Query& q = {}, Loc loc = Loc::current());

  // First() with the primary key equal to key_text, which must be a decimal
  // integer; other text runs no statement and fails.
  template <class R>
  StoreResult<R> FirstByKey(std::string_view key_text, Query q = {}, Loc loc = Loc::current());
  template <class R>
  StoreResult<R> FirstById(std::uint64_t id, Query q = {}, Loc loc = Loc::current());

  template <class R>
  StoreResult<std::vector<R>> Find(const Query& q = {}, Loc loc = Loc::current());

  // Find() with the further condition "<column> IN (values)". A long list is
  // sent as several statements (sql::InLists), whose rows follow each other
  // in the order of the values' parts, each part's in the query's order (a
  // limit, too, applies to each statement).
  template <class R>
  StoreResult<std::vector<R>> FindIn(const Query& q, std::string_view column, std::vector<db::Value> values,
                                     Loc loc = Loc::current());

  template <class R>
  StoreResult<std::int64_t> Count(const Query& q = {}, Loc loc = Loc::current());

  // The statement Find() sends for the query (for measuring it alone).
  template <class R>
  static std::string FindSql(const Query& q) { return SelectText<R>(q, q.order, q.limit); }

  // Inserts the record: zero fields with a column default take that default
  // (in the record too), zero creation and update times become now, and the
  // new id is read back.
  template <class R>
  StoreResult<std::uint64_t> Create(R& record, Loc loc = Loc::current());

  // Create(), as one statement, only when a live row of G matches `where`:
  // the number of rows inserted, 0 when none matched. A check and the write
  // it guards then cost one round trip. The record's NOT NULL column
  // `guarded` is written as (SELECT its value FROM G WHERE ... LIMIT 1),
  // which is NULL when no row matches, so the database refuses the row.
  // (An INSERT ... SELECT would say the same, but it takes the table's
  // auto-increment lock for the whole statement, which serializes every
  // creation.)
  // Create() of every record in one statement: the database takes all of
  // them or, when it refuses one, none. Each record must write the same
  // columns; new ids are not read back. The number of rows inserted.
  template <class R>
  StoreResult<std::uint64_t> CreateMany(std::vector<R>& records, Loc loc = Loc::current());

  template <class R, class G>
  StoreResult<std::uint64_t> CreateWhere(R& record, std::string_view guarded, const Query& where,
                                         Loc loc = Loc::current());

  // Writes every column of a live record (zero values included) with the
  // update time set to now; a record with id 0 is inserted. A record whose
  // live row is gone is reported "record not found", never re-inserted.
  template <class R>
  StoreResult<std::uint64_t> Save(R& record, Loc loc = Loc::current());

  // Writes the named columns of a live record from the record, and its
  // update time (set to now in the record too); every other column keeps
  // what is stored, so a change that another request made to it since the
  // record was read is not lost. A record whose live row is gone (or that
  // was never inserted) is reported "record not found".
  template <class R>
  StoreResult<std::uint64_t> SaveColumns(R& record, std::initializer_list<std::string_view> columns,
                                         Loc loc = Loc::current());

  // Sets the given columns (and the update time) on the rows under the
  // conditions, and the row with that id when id is not zero. Values are
  // bound; an entry whose SQL is given uses it as an expression instead.
  struct Assignment {
    std::string column;
    db::Value value;
    std::string expression;  // e.g. "events_created_this_month + ?"; value binds its "?"
  };
  template <class R>
  StoreResult<std::uint64_t> Update(const Query& where, const std::vector<Assignment>& set,
                                    std::uint64_t id = 0, Loc loc = Loc::current());

  // Soft delete for the header records, a real DELETE for the others.
  template <class R>
  StoreResult<std::uint64_t> Delete(const Query& where, std::uint64_t id = 0, Loc loc = Loc::current());
  template <class R>
  StoreResult<std::uint64_t> DeleteByKey(std::string_view key_text, Loc loc = Loc::current());

  // Loads the single association `target` of each record through `fk`.
  template <class R, class FK, class T>
  StoreResult<bool> Load(std::vector<R>& records, FK R::*fk, T R::*target, Loc loc = Loc::current());
  template <class R, class FK, class T>
  StoreResult<bool> Load(R& record, FK R::*fk, T R::*target, Loc loc = Loc::current());

  // Runs body on one connection inside a transaction; commits when it returns
  // true and rolls back when it returns false, so a body returns false at its
  // first failed statement. A transaction that a lock conflict ended (a
  // deadlock, or a lock wait that timed out) is rolled back and run again
  // from the start, a few times at most, after a short random pause; so a
  // body must set everything it reports afresh on each run. When the
  // conflicts persist, the last one is the error.
  StoreResult<bool> Transaction(const std::function<bool(Store&)>& body, Loc loc = Loc::current());

 private:
  // One run of a transaction: its outcome, and whether a lock conflict
  // ended it (nothing of it is then committed).
  struct Attempt {
    StoreResult<bool> result;
    bool lock_conflict;
  };
  static Attempt TransactionOnce(db::Connection& conn, const std::function<bool(Store&)>& body, Loc loc);

  template <class Fn>
  auto WithConnection(Fn&& fn) -> decltype(fn(std::declval<db::Connection&>()));

  // The columns and values an insert of the record writes; fills in its
  // zero times and column defaults first.
  struct InsertParts {
    std::string columns;  // `a`,`b`,...
    std::string marks;    // ?,?,...
    std::vector<db::Value> values;
    bool guarded = false;  // the guarded column is written, through its subquery
  };
  // A column whose value is written through a subquery: `select` is
  // "(SELECT ? FROM ...)", its first mark the column's value, then `args`.
  struct GuardedColumn {
    std::string_view name;
    std::string select;
    std::vector<db::Value> args;
  };
  template <class R>
  static InsertParts PrepareInsert(R& record, const GuardedColumn* guarded = nullptr);
  template <class R>
  StoreResult<std::uint64_t> Insert(R& record, const InsertParts& parts, Loc loc);

  // One UPDATE of the record's live row: the columns `written` accepts and
  // the update time, which is set to now in the record too.
  template <class R, class Written>
  StoreResult<std::uint64_t> WriteRow(R& record, Written written, Loc loc);

  template <class R>
  static const std::string& SelectColumns();
  template <class R>
  static const std::vector<std::string>& LiveFilter();
  template <class R>
  static std::string SelectText(const Query& q, std::string_view order, std::int64_t limit);
  template <class R>
  StoreResult<std::vector<R>> Select(const Query& q, std::string_view order, std::int64_t limit, Loc loc);

  db::Pool* pool_ = nullptr;
  db::Connection* conn_ = nullptr;
};

inline StoreError DatabaseError(const db::Error& e) { return {StoreError::Kind::Database, e.Text()}; }

template <class Fn>
auto Store::WithConnection(Fn&& fn) -> decltype(fn(std::declval<db::Connection&>())) {
  if (conn_) return fn(*conn_);
  auto lease = pool_->Acquire();
  if (!lease.ok()) return DatabaseError(lease.error());
  return fn(**lease);
}

// A record's column list and live-row filter never change: each is built
// once, on first use.
template <class R>
const std::string& Store::SelectColumns() {
  static const std::string columns = [] {
    const Table<R>& t = R::Describe();
    std::string out;
    for (const auto& c : t.columns) {
      if (!out.empty()) out += ",";
      out += sql::Qualified(t.name, c.name);
    }
    return out;
  }();
  return columns;
}

template <class R>
const std::vector<std::string>& Store::LiveFilter() {
  static const std::vector<std::string> filter = [] {
    const Table<R>& t = R::Describe();
    const Column<R>* marker = t.SoftDeleteColumn();
    if (!marker) return std::vector<std::string>{};
    return std::vector<std::string>{sql::Qualified(t.name, marker->name) + " IS NULL"};
  }();
  return filter;
}

template <class R>
std::string Store::SelectText(const Query& q, std::string_view order, std::int64_t limit) {
  const Table<R>& t = R::Describe();
  std::string text = "SELECT " + SelectColumns<R>() + " FROM " + sql::Quote(t.name);
  if (!q.join.empty()) text += " " + q.join;
  text += sql::WhereClause(q.conditions, LiveFilter<R>());
  text += sql::OrderLimitOffset(order, limit, q.offset);
  if (q.lock) text += " FOR UPDATE";
  return text;
}

template <class R>
StoreResult<std::vector<R>> Store::Select(const Query& q, std::string_view order, std::int64_t limit, Loc loc) {
  std::string text = SelectText<R>(q, order, limit);
  return WithConnection([&](db::Connection& c) -> StoreResult<std::vector<R>> {
    auto rows = c.Query(text, q.args, loc);
    if (!rows.ok()) return DatabaseError(rows.error());
    std::vector<R> out;
    out.reserve(rows->rows.size());
    for (auto& row : rows->rows) out.push_back(RecordFromRow<R>(row));
    return out;
  });
}

template <class R>
StoreResult<R> Store::First(const Query& q, Loc loc) {
  const Table<R>& t = R::Describe();
  std::string order = q.order;
  if (!order.empty()) order += ",";
  order += sql::Qualified(t.name, t.PrimaryKey().name);
  auto started = std::chrono::steady_clock::now();
  auto rows = Select<R>(q, order, 1, loc);
  if (!rows.ok()) return rows.error();
  if (rows->empty()) {
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    db::ReportStatement(loc, "record not found", ms, 0, SelectText<R>(q, order, 1), q.args);
    return NotFoundError();
  }
  return std::move(rows->front());
}

template <class R>
StoreResult<R> Store::FirstById(std::uint64_t id, Query q, Loc loc) {
  const Table<R>& t = R::Describe();
  q.Where(sql::Qualified(t.name, t.PrimaryKey().name) + " = ?", {id});
  return First<R>(q, loc);
}

template <class R>
StoreResult<R> Store::FirstByKey(std::string_view key_text, Query q, Loc loc) {
  auto key = sql::ParseKeyText(key_text);
  if (!key) return InvalidKeyError();
  const Table<R>& t = R::Describe();
  q.Where(sql::Qualified(t.name, t.PrimaryKey().name) + " = ?", {*key});
  return First<R>(q, loc);
}

template <class R>
StoreResult<std::vector<R>> Store::Find(const Query& q, Loc loc) {
  return Select<R>(q, q.order, q.limit, loc);
}

template <class R>
StoreResult<std::vector<R>> Store::FindIn(const Query& q, std::string_view column, std::vector<db::Value> values,
                                          Loc loc) {
  std::vector<R> out;
  for (sql::InListPart& part : sql::InLists(std::move(values))) {
    Query one = q;
    one.Where(std::string(column) + " IN " + part.marks, std::move(part.values));
    auto found = Find<R>(one, loc);
    if (!found.ok()) return found.error();
    if (out.empty()) {
      out = std::move(*found);
    } else {
      out.insert(out.end(), std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
    }
  }
  return out;
}

template <class R>
StoreResult<std::int64_t> Store::Count(const Query& q, Loc loc) {
  const Table<R>& t = R::Describe();
  std::string text = "SELECT count(*) FROM " + sql::Quote(t.name);
  if (!q.join.empty()) text += " " + q.join;
  text += sql::WhereClause(q.conditions, LiveFilter<R>());
  return WithConnection([&](db::Connection& c) -> StoreResult<std::int64_t> {
    auto rows = c.Query(text, q.args, loc);
    if (!rows.ok()) return DatabaseError(rows.error());
    if (rows->rows.empty() || rows->rows[0].empty()) return std::int64_t{0};
    std::int64_t n = 0;
    detail::Assign(n, rows->rows[0][0]);
    return n;
  });
}

template <class R>
Store::InsertParts Store::PrepareInsert(R& record, const GuardedColumn* guarded) {
  const Table<R>& t = R::Describe();
  util::Time now = util::Time::Now().RoundToMillis();
  InsertParts parts;
  for (const auto& c : t.columns) {
    bool zero = MemberIsZero(record, c.member);
    if (zero && (c.flags & (kAutoCreateTime | kAutoUpdateTime))) {
      SetTimeMember(record, c.member, now);
      zero = false;
    }
    if (zero && c.default_sql) SetMemberDefault(record, c.member, c.default_sql);
    bool left_to_database = (c.flags & kAutoIncrement) ? MemberIsZero(record, c.member)
                                                       : (c.default_sql && MemberIsZero(record, c.member) &&
                                                          std::string_view(c.default_sql) == "null");
    if (left_to_database) continue;
    if (!parts.columns.empty()) { parts.columns += ","; parts.marks += ","; }
    parts.columns += sql::Quote(c.name);
    parts.values.push_back(GetMember(record, c.member));
    if (guarded && c.name == guarded->name && (c.flags & kNotNull)) {
      parts.marks += guarded->select;
      parts.values.insert(parts.values.end(), guarded->args.begin(), guarded->args.end());
      parts.guarded = true;
    } else {
      parts.marks += "?";
    }
  }
  return parts;
}

// Runs an insert of the record and reads its new id back when it wrote one.
// A guarded insert that the NOT NULL column refused inserted nothing.
template <class R>
StoreResult<std::uint64_t> Store::Insert(R& record, const InsertParts& parts, Loc loc) {
  const Table<R>& t = R::Describe();
  const std::string text =
      "INSERT INTO " + sql::Quote(t.name) + " (" + parts.columns + ") VALUES (" + parts.marks + ")";
  const unsigned refusal = parts.guarded ? db::kColumnCannotBeNull : 0;
  return WithConnection([&](db::Connection& c) -> StoreResult<std::uint64_t> {
    auto done = c.ExecRefusable(text, parts.values, refusal, loc);
    if (!done.ok() && refusal != 0 && done.error().code == refusal) return std::uint64_t{0};
    if (!done.ok()) return DatabaseError(done.error());
    const auto& pk = t.PrimaryKey();
    if ((pk.flags & kAutoIncrement) && MemberIsZero(record, pk.member) && done->affected > 0)
      SetMember(record, pk.member, db::Value(done->insert_id));
    return done->affected;
  });
}

template <class R>
StoreResult<std::uint64_t> Store::Create(R& record, Loc loc) {
  return Insert(record, PrepareInsert(record), loc);
}

template <class R>
StoreResult<std::uint64_t> Store::CreateMany(std::vector<R>& records, Loc loc) {
  if (records.empty()) return std::uint64_t{0};
  std::string columns, rows;
  std::vector<db::Value> values;
  for (R& record : records) {
    InsertParts parts = PrepareInsert(record);
    if (rows.empty()) {
      columns = parts.columns;
    } else if (parts.columns != columns) {
      return StoreError{StoreError::Kind::Database, "records of one insert write different columns"};
    } else {
      rows += ",";
    }
    rows += "(" + parts.marks + ")";
    values.insert(values.end(), std::make_move_iterator(parts.values.begin()),
                  std::make_move_iterator(parts.values.end()));
  }
  const std::string text = "INSERT INTO " + sql::Quote(R::Describe().name) + " (" + columns + ") VALUES " + rows;
  return WithConnection([&](db::Connection& c) -> StoreResult<std::uint64_t> {
    auto done = c.Exec(text, values, loc);
    if (!done.ok()) return DatabaseError(done.error());
    return done->affected;
  });
}

template <class R, class G>
StoreResult<std::uint64_t> Store::CreateWhere(R& record, std::string_view guarded, const Query& where, Loc loc) {
  GuardedColumn column{guarded,
                       "(SELECT ? FROM " + sql::Quote(G::Describe().name) +
                           sql::WhereClause(where.conditions, LiveFilter<G>()) + " LIMIT 1)",
                       where.args};
  InsertParts parts = PrepareInsert(record, &column);
  // Without its subquery the insert would not be guarded at all.
  if (!parts.guarded) {
    return StoreError{StoreError::Kind::Database,
                      "cannot guard an insert by column " + std::string(guarded) + ": not a written NOT NULL column"};
  }
  return Insert(record, parts, loc);
}

template <class R>
StoreResult<std::uint64_t> Store::Save(R& record, Loc loc) {
  const Table<R>& t = R::Describe();
  if (MemberIsZero(record, t.PrimaryKey().member)) return Create(record, loc);
  return WriteRow(record, [](const Column<R>&) { return true; }, loc);
}

template <class R>
StoreResult<std::uint64_t> Store::SaveColumns(R& record, std::initializer_list<std::string_view> columns, Loc loc) {
  const Table<R>& t = R::Describe();
  for (std::string_view name : columns) {
    int index = t.ColumnIndex(name);
    if (index < 0 || (t.columns[index].flags & kPrimaryKey)) {
      return StoreError{StoreError::Kind::Database,
                        "cannot save column " + std::string(name) + " of " + std::string(t.name)};
    }
  }
  if (MemberIsZero(record, t.PrimaryKey().member)) return NotFoundError();
  auto written = [&](const Column<R>& c) {
    return std::any_of(columns.begin(), columns.end(), [&](std::string_view name) { return name == c.name; });
  };
  return WriteRow(record, written, loc);
}

template <class R, class Written>
StoreResult<std::uint64_t> Store::WriteRow(R& record, Written written, Loc loc) {
  const Table<R>& t = R::Describe();
  const auto& pk = t.PrimaryKey();
  util::Time now = util::Time::Now().RoundToMillis();
  std::string assignments;
  std::vector<db::Value> values;
  for (const auto& c : t.columns) {
    if (c.flags & kPrimaryKey) continue;
    if (c.flags & kAutoUpdateTime) {
      SetTimeMember(record, c.member, now);
    } else if (!written(c)) {
      continue;
    }
    if (!assignments.empty()) assignments += ",";
    assignments += sql::Quote(c.name) + "=?";
    values.push_back(GetMember(record, c.member));
  }
  std::vector<std::string> conditions{sql::Qualified(t.name, pk.name) + " = ?"};
  values.push_back(GetMember(record, pk.member));
  std::string text = "UPDATE " + sql::Quote(t.name) + " SET " + assignments +
                     sql::WhereClause(conditions, LiveFilter<R>());
  return WithConnection([&](db::Connection& c) -> StoreResult<std::uint64_t> {
    auto done = c.Exec(text, values, loc);
    if (!done.ok()) return DatabaseError(done.error());
    if (done->affected == 0) return NotFoundError();
    return done->affected;
  });
}

template <class R>
StoreResult<std::uint64_t> Store::Update(const Query& where, const std::vector<Assignment>& set,
                                         std::uint64_t id, Loc loc) {
  const Table<R>& t = R::Describe();
  std::string assignments;
  std::vector<db::Value> values;
  for (const auto& a : set) {
    if (!assignments.empty()) assignments += ",";
    assignments += sql::Quote(a.column) + "=" + (a.expression.empty() ? "?" : a.expression);
    values.push_back(a.value);
  }
  for (const auto& c : t.columns) {
    if (c.flags & kAutoUpdateTime) {
      assignments += "," + sql::Quote(c.name) + "=?";
      values.push_back(util::Time::Now().RoundToMillis());
    }
  }
  std::vector<std::string> conditions = where.conditions;
  values.insert(values.end(), where.args.begin(), where.args.end());
  if (id != 0) {
    conditions.push_back(sql::Qualified(t.name, t.PrimaryKey().name) + " = ?");
    values.push_back(id);
  }
  std::string text = "UPDATE " + sql::Quote(t.name) + " SET " + assignments +
                     sql::WhereClause(conditions, LiveFilter<R>());
  return WithConnection([&](db::Connection& c) -> StoreResult<std::uint64_t> {
    auto done = c.Exec(text, values, loc);
    if (!done.ok()) return DatabaseError(done.error());
    return done->affected;
  });
}

template <class R>
StoreResult<std::uint64_t> Store::Delete(const Query& where, std::uint64_t id, Loc loc) {
  const Table<R>& t = R::Describe();
  std::vector<std::string> conditions = where.conditions;
  std::vector<db::Value> values;
  std::string text;
  if (const Column<R>* marker = t.SoftDeleteColumn()) {
    text = "UPDATE " + sql::Quote(t.name) + " SET " + sql::Quote(marker->name) + "=?";
    values.push_back(util::Time::Now().RoundToMillis());
  } else {
    text = "DELETE FROM " + sql::Quote(t.name);
  }
  values.insert(values.end(), where.args.begin(), where.args.end());
  if (id != 0) {
    conditions.push_back(sql::Qualified(t.name, t.PrimaryKey().name) + " = ?");
    values.push_back(id);
  }
  text += sql::WhereClause(conditions, LiveFilter<R>());
  return WithConnection([&](db::Connection& c) -> StoreResult<std::uint64_t> {
    auto done = c.Exec(text, values, loc);
    if (!done.ok()) return DatabaseError(done.error());
    return done->affected;
  });
}

template <class R>
StoreResult<std::uint64_t> Store::DeleteByKey(std::string_view key_text, Loc loc) {
  auto key = sql::ParseKeyText(key_text);
  if (!key) return InvalidKeyError();
  const Table<R>& t = R::Describe();
  Query q;
  q.Where(sql::Qualified(t.name, t.PrimaryKey().name) + " = ?", {*key});
  return Delete<R>(q, 0, loc);
}

template <class R, class FK, class T>
StoreResult<bool> Store::Load(std::vector<R>& records, FK R::*fk, T R::*target, Loc loc) {
  if (records.empty()) return true;
  auto key_of = [&](const R& r) -> std::optional<std::uint64_t> {
    if constexpr (std::is_same_v<FK, std::optional<std::uint64_t>>) return r.*fk;
    else return r.*fk;
  };
  std::vector<db::Value> keys;
  std::map<std::uint64_t, bool> seen;
  for (const R& r : records) {
    auto key = key_of(r);
    if (!key || seen[*key]) continue;
    seen[*key] = true;
    keys.emplace_back(*key);
  }
  if (keys.empty()) return true;
  const Table<T>& t = T::Describe();
  auto found = FindIn<T>(Query(), sql::Qualified(t.name, t.PrimaryKey().name), std::move(keys), loc);
  if (!found.ok()) return found.error();
  std::map<std::uint64_t, const T*> by_id;
  for (const T& item : *found) by_id[item.ID] = &item;
  for (R& r : records) {
    auto key = key_of(r);
    if (!key) continue;
    if (auto it = by_id.find(*key); it != by_id.end()) r.*target = *it->second;
  }
  return true;
}

template <class R, class FK, class T>
StoreResult<bool> Store::Load(R& record, FK R::*fk, T R::*target, Loc loc) {
  std::vector<R> one{record};
  auto done = Load(one, fk, target, loc);
  if (done.ok()) record = std::move(one.front());
  return done;
}

}  // namespace models
