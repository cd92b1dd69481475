// The database's own rate for the statement behind GET /public/events/:id:
// the same SELECT text, bound the same way, through the same connection
// class (prepared once per connection and reused), at the same concurrency
// as the HTTP load, with nothing of the web server in between.
//
//   raw_select [--threads 32] [--seconds 10]
//
// Connects with DB_HOST, DB_PORT, DB_USER, DB_PASSWORD, DB_NAME and cycles
// through the ids of the published events. Prints one line:
//   raw_select threads=N seconds=S requests=R rate=R/S p50_ms=X p99_ms=Y
#include <cstdio>
#include <string>
#include <vector>

#include "models/event.h"
#include "models/sql_text.h"
#include "raw_reads.h"

namespace {

// What the record store sends for a first-by-key read of a published event.
std::string SingleEventSql() {
  const auto& table = models::Event::Describe();
  std::string columns;
  for (const auto& c : table.columns) {
    if (!columns.empty()) columns += ",";
    columns += models::sql::Qualified(table.name, c.name);
  }
  const std::string id = models::sql::Qualified(table.name, "id");
  return "SELECT " + columns + " FROM " + models::sql::Quote(table.name) +
         " WHERE status = ? AND " + id + " = ? AND " +
         models::sql::Qualified(table.name, "deleted_at") + " IS NULL ORDER BY " + id + " LIMIT 1";
}

// The keys of the published, live events, as the server binds a path key.
std::vector<std::int64_t> PublishedEventIds(db::Connection& conn) {
  std::vector<std::int64_t> ids;
  auto rows = conn.Query("SELECT id FROM events WHERE status = ? AND deleted_at IS NULL ORDER BY id",
                         std::vector<db::Value>{"published"});
  if (!rows.ok()) {
    std::fprintf(stderr, "cannot read event ids: %s\n", rows.error().Text().c_str());
    return ids;
  }
  for (const auto& row : rows->rows) {
    if (const auto* id = row.at(0).As<std::uint64_t>()) ids.push_back(static_cast<std::int64_t>(*id));
    else if (const auto* signed_id = row.at(0).As<std::int64_t>()) ids.push_back(*signed_id);
  }
  return ids;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string sql = SingleEventSql();
  return bench::RunRawReads("raw_select", argc, argv, [&](db::Connection& first) -> std::optional<bench::RawRead> {
    std::vector<std::int64_t> ids = PublishedEventIds(first);
    if (ids.empty()) {
      std::fprintf(stderr, "no published events to read\n");
      return std::nullopt;
    }
    // Each worker starts at its own place in the cycle of ids.
    return [&sql, ids](db::Connection& conn, std::size_t worker, std::size_t n, std::string& failure) {
      std::size_t at = (worker * 37 + n) % ids.size();
      std::vector<db::Value> params{"published", ids[at]};
      auto rows = conn.Query(sql, params);
      if (!rows.ok()) {
        failure = rows.error().Text();
        return false;
      }
      if (rows->rows.size() != 1) {
        failure = "expected one row, got " + std::to_string(rows->rows.size());
        return false;
      }
      return true;
    };
  });
}
