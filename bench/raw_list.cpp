// The database's own rate for the statement behind GET /public/events (or,
// with --signed-in 1, behind GET /events without filters): the same SELECT
// text the record store sends for the whole list, bound the same way, every
// row fetched, through the same connection class (prepared once per
// connection and reused), at the same concurrency as the HTTP load, with
// nothing of the web server in between.
//
//   raw_list [--signed-in 1] [--threads 32] [--seconds 10]
//
// Connects with DB_HOST, DB_PORT, DB_USER, DB_PASSWORD, DB_NAME. Prints one line:
//   raw_list threads=N seconds=S requests=R rate=R/S p50_ms=X p99_ms=Y
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "controllers/public_events.h"
#include "models/event.h"
#include "models/store.h"
#include "raw_reads.h"

int main(int argc, char** argv) {
  // The time bound into the featured condition is the server's "now"; one
  // taken here selects the same rows for the length of a run.
  const std::map<std::string, long> own = {{"signed-in", 0}};
  auto options = bench::Options::Parse(argc, argv, {{"signed-in", 0}, {"threads", 32}, {"seconds", 10}});
  if (!options) return 2;
  const bool signed_in = options->Get("signed-in") != 0;
  const models::Query query =
      signed_in ? models::Query() : controllers::PublicEventsQuery("", "", false, util::Time::Now());
  const std::string sql = models::Store::FindSql<models::Event>(query);
  return bench::RunRawReads("raw_list", argc, argv, [&](db::Connection& first) -> std::optional<bench::RawRead> {
    auto rows = first.Query(sql, query.args);
    if (!rows.ok() || rows->rows.empty()) {
      std::fprintf(stderr, "the catalogue read found nothing: %s\n", rows.ok() ? "no rows" : rows.error().Text().c_str());
      return std::nullopt;
    }
    const std::size_t expected = rows->rows.size();
    return [&sql, &query, expected](db::Connection& conn, std::size_t, std::size_t, std::string& failure) {
      auto rows = conn.Query(sql, query.args);
      if (!rows.ok()) {
        failure = rows.error().Text();
        return false;
      }
      if (rows->rows.size() != expected) {
        failure = "expected " + std::to_string(expected) + " rows, got " + std::to_string(rows->rows.size());
        return false;
      }
      return true;
    };
  }, own);
}
