/*
 * Brings the database's tables up to a given list of schemas. MigrateTables takes a named lock,
 * then creates each table that does not exist and compares each existing one with
 * information_schema, adding or changing only what differs. For that comparison, the wanted and
 * the reported column types and defaults are first brought to a common form, so that a mere
 * difference in spelling causes no ALTER. The first error ends the run.
 */
#include "db/migration.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>

namespace db {

namespace {

// Every table holds any UTF-8 text, whatever the database's default
// character set: the connection speaks utf8mb4, so a latin1 table would
// refuse CJK or emoji text. The collation is the one a utf8mb4 database
// gets by default, so names compare as in such a database (case and accents
// aside).
constexpr const char* kTableCharset = "DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci";

std::string Quote(const std::string& identifier) { return "`" + identifier + "`"; }

std::string QuotedList(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + Quote(n);
  return out;
}

std::string Lower(std::string s) {
  // The cast matters for bytes above 127: where char is signed they are negative, and std::tolower
  // is undefined for those.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The type as information_schema.COLUMNS.COLUMN_TYPE shows it, without the
// display width of integer types (servers differ in showing it).
std::string NormalType(std::string type) {
  type = Lower(type);
  if (type == "boolean" || type == "bool") return "tinyint(1)";
  // "BIGINT(20) unsigned" becomes "bigint unsigned". tinyint is left out on purpose of the match,
  // so tinyint(1) keeps its width and equals the form given to boolean above.
  static const std::regex width(R"(^(bigint|int|smallint|mediumint)\(\d+\))");
  return std::regex_replace(type, width, "$1");
}

// The default as COLUMN_DEFAULT shows it; "NULL" for none on a nullable column.
std::string NormalDefault(const ColumnSchema& c) {
  std::string d = Lower(c.default_sql);
  if (d == "false") return "0";
  if (d == "true") return "1";
  // A primary key column can't be NULL even when not_null is unset, so it has no implied default
  // either.
  if (d.empty() || d == "null") return c.not_null || c.primary_key ? "" : "NULL";
  return c.default_sql;
}

struct ExistingColumn {
  std::string type;
  bool nullable;
  std::string default_value;  // "" when the column has none
};

Result<std::map<std::string, ExistingColumn>> ReadColumns(Connection& conn, const std::string& table) {
  const Value params[] = {table};
  auto rows = conn.Query(
      "SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT FROM information_schema.COLUMNS "
      "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?",
      params);
  if (!rows.ok()) return rows.error();
  std::map<std::string, ExistingColumn> out;
  for (const auto& r : rows->rows) {
    auto text = [&](std::size_t i) { return r[i].As<std::string>() ? *r[i].As<std::string>() : std::string(); };
    std::string def = r[3].IsNull() ? "" : text(3);
    bool nullable = text(2) == "YES";
    // Some servers report a missing default as SQL NULL, others as the text "NULL"; both end up as
    // "NULL" for a nullable column, which is what NormalDefault gives.
    if (nullable && def.empty() && r[3].IsNull()) def = "NULL";
    out[text(0)] = ExistingColumn{NormalType(text(1)), nullable, def};
  }
  return out;
}

Result<std::set<std::string>> ReadNames(Connection& conn, const char* sql, const std::string& table) {
  const Value params[] = {table};
  auto rows = conn.Query(sql, params);
  if (!rows.ok()) return rows.error();
  std::set<std::string> out;
  for (const auto& r : rows->rows)
    if (auto s = r[0].As<std::string>()) out.insert(*s);
  return out;
}

// For a wanted boolean, NOT NULL, default false, and an existing tinyint(1), not nullable, default
// 0, the two sides become equal and no ALTER is run.
bool ColumnDiffers(const ColumnSchema& want, const ExistingColumn& have) {
  if (NormalType(want.sql_type) != have.type) return true;
  bool want_nullable = !(want.not_null || want.primary_key);
  if (want_nullable != have.nullable) return true;
  std::string want_default = NormalDefault(want);
  // ColumnDefinition writes no default for such a column, so a difference there could never be
  // settled and would repeat the ALTER at each start.
  if (want.auto_increment) return false;
  return Lower(want_default) != Lower(have.default_value);
}

std::optional<Error> Run(Connection& conn, const std::string& statement) {
  auto done = conn.ExecText(statement);
  if (!done.ok()) return done.error();
  return std::nullopt;
}

std::string AddIndexStatement(const TableSchema& t, const IndexSchema& i) {
  // A constraint is made UNIQUE whatever the unique flag says.
  if (i.constraint)
    return "ALTER TABLE " + Quote(t.name) + " ADD CONSTRAINT " + Quote(i.name) + " UNIQUE (" + QuotedList(i.columns) + ")";
  return std::string("CREATE ") + (i.unique ? "UNIQUE " : "") + "INDEX " + Quote(i.name) + " ON " +
         Quote(t.name) + " (" + QuotedList(i.columns) + ")";
}

std::string ForeignKeyClause(const ForeignKeySchema& f) {
  return "CONSTRAINT " + Quote(f.name) + " FOREIGN KEY (" + Quote(f.column) + ") REFERENCES " +
         Quote(f.references) + " (`id`)";
}

// Only adds or modifies: columns, indexes and keys that the schema does not list stay in place.
// Columns come first because an index or key may name one that was just added.
std::optional<Error> UpdateExistingTable(Connection& conn, const TableSchema& t) {
  auto columns = ReadColumns(conn, t.name);
  if (!columns.ok()) return columns.error();
  for (const auto& c : t.columns) {
    auto it = columns->find(c.name);
    if (it == columns->end()) {
      if (auto e = Run(conn, "ALTER TABLE " + Quote(t.name) + " ADD " + ColumnDefinition(c))) return e;
    } else if (ColumnDiffers(c, it->second)) {
      if (auto e = Run(conn, "ALTER TABLE " + Quote(t.name) + " MODIFY COLUMN " + ColumnDefinition(c))) return e;
    }
  }
  auto indexes = ReadNames(conn,
      "SELECT DISTINCT INDEX_NAME FROM information_schema.STATISTICS "
      "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?", t.name);
  if (!indexes.ok()) return indexes.error();
  for (const auto& i : t.indexes) {
    // Indexes are matched by name alone, so changing the columns of an index under its old name
    // has no effect on an existing table.
    if (indexes->count(i.name)) continue;
    if (auto e = Run(conn, AddIndexStatement(t, i))) return e;
  }
  auto keys = ReadNames(conn,
      "SELECT CONSTRAINT_NAME FROM information_schema.TABLE_CONSTRAINTS "
      "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND CONSTRAINT_TYPE = 'FOREIGN KEY'", t.name);
  if (!keys.ok()) return keys.error();
  for (const auto& f : t.foreign_keys) {
    if (keys->count(f.name)) continue;
    if (auto e = Run(conn, "ALTER TABLE " + Quote(t.name) + " ADD " + ForeignKeyClause(f))) return e;
  }
  return std::nullopt;
}

}  // namespace

std::string ColumnDefinition(const ColumnSchema& c) {
  std::string out = Quote(c.name) + " " + c.sql_type;
  // Returns before NOT NULL and DEFAULT: a key column is NOT NULL by itself, and the server
  // accepts no default next to AUTO_INCREMENT.
  if (c.auto_increment) return out + " AUTO_INCREMENT";
  if (c.not_null) out += " NOT NULL";
  if (!c.default_sql.empty()) out += " DEFAULT " + c.default_sql;
  return out;
}

std::string CreateTableStatement(const TableSchema& t) {
  std::vector<std::string> parts;
  std::vector<std::string> primary;
  for (const auto& c : t.columns) {
    parts.push_back(ColumnDefinition(c));
    if (c.primary_key) primary.push_back(c.name);
  }
  // At least one column must be marked primary_key, since an empty list is not valid SQL. Two
  // marked columns a and b give one joint key (`a`,`b`).
  parts.push_back("PRIMARY KEY (" + QuotedList(primary) + ")");
  for (const auto& i : t.indexes)
    if (!i.constraint) parts.push_back(std::string(i.unique ? "UNIQUE " : "") + "INDEX " + Quote(i.name) + " (" + QuotedList(i.columns) + ")");
  for (const auto& f : t.foreign_keys) parts.push_back(ForeignKeyClause(f));
  for (const auto& i : t.indexes)
    if (i.constraint) parts.push_back("CONSTRAINT " + Quote(i.name) + " UNIQUE (" + QuotedList(i.columns) + ")");
  std::string out = "CREATE TABLE " + Quote(t.name) + " (";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
  return out + ") " + kTableCharset;
}

namespace {

// Servers that start at once on one database take turns at the migration:
// each brings the tables up to date while holding the database's named lock
// "<database>.migration" on its connection, so no two create or alter a
// table at the same time (the names are at most 64 characters).
constexpr int kMigrationLockWaitSeconds = 120;
// LEFT keeps 54 characters because ".migration" takes the other 10 of the 64.
constexpr const char* kLockName = "CONCAT(LEFT(DATABASE(), 54), '.migration')";

std::optional<Error> TakeMigrationLock(Connection& conn) {
  const Value params[] = {kMigrationLockWaitSeconds};
  auto rows = conn.Query(std::string("SELECT GET_LOCK(") + kLockName + ", ?)", params);
  if (!rows.ok()) return rows.error();
  const std::int64_t* taken = rows->rows.empty() ? nullptr : rows->rows[0][0].As<std::int64_t>();
  // GET_LOCK answers 1 when granted, 0 on a timeout and NULL on an error; the last two both end in
  // the error below.
  if (taken && *taken == 1) return std::nullopt;
  return Error{0, "HY000",
               "the migration lock was not granted within " + std::to_string(kMigrationLockWaitSeconds) + " seconds"};
}

void ReleaseMigrationLock(Connection& conn) {
  conn.Query(std::string("SELECT RELEASE_LOCK(") + kLockName + ")", {});
}

// Tables are handled in the given order, so one that a foreign key refers to must stand before the
// table that has the key. The server commits each schema change at once: after a failure the
// earlier changes stay, and the next run finds them done and goes on from there.
std::optional<Error> MigrateEachTable(Connection& conn, const std::vector<TableSchema>& tables) {
  for (const auto& t : tables) {
    auto existing = ReadNames(conn,
        "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?",
        t.name);
    if (!existing.ok()) return existing.error();
    std::optional<Error> failure =
        existing->empty() ? Run(conn, CreateTableStatement(t)) : UpdateExistingTable(conn, t);
    if (failure) return failure;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Error> MigrateTables(Connection& conn, const std::vector<TableSchema>& tables) {
  // A named lock belongs to its session, so the lock, the migration and the release must all use
  // this same conn. If the lock is refused, no table is touched.
  if (auto refused = TakeMigrationLock(conn)) return refused;
  std::optional<Error> failure = MigrateEachTable(conn, tables);
  // Runs after a failed migration too; otherwise the lock would be held for as long as the
  // connection stays open.
  ReleaseMigrationLock(conn);
  return failure;
}

}  // namespace db
