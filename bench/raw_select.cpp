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
#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "latency.h"
#include "options.h"
#include "config/database.h"
#include "db/connection.h"
#include "models/event.h"
#include "models/sql_text.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmUpQueriesPerThread = 50;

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

std::unique_ptr<db::Connection> OpenOrNull(const db::Settings& settings) {
  auto conn = db::Connection::Open(settings);
  if (!conn.ok()) {
    std::fprintf(stderr, "cannot connect to the database: %s\n", conn.error().Text().c_str());
    return nullptr;
  }
  return std::move(*conn);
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

// One worker: its own connection, its own place in the id cycle, and the
// time of every request it finished inside the measured window.
struct Worker {
  std::unique_ptr<db::Connection> conn;
  std::size_t next = 0;
  std::vector<std::int64_t> nanos;
  std::string failure;

  // One read of one event; false (with the reason kept) unless it found exactly one row.
  bool ReadOne(const std::string& sql, const std::vector<std::int64_t>& ids) {
    std::vector<db::Value> params{"published", ids[next++ % ids.size()]};
    auto rows = conn->Query(sql, params);
    if (!rows.ok()) {
      failure = rows.error().Text();
      return false;
    }
    if (rows->rows.size() != 1) {
      failure = "expected one row, got " + std::to_string(rows->rows.size());
      return false;
    }
    return true;
  }
};

void RunWorker(Worker& w, const std::string& sql, const std::vector<std::int64_t>& ids,
               std::latch& ready, const Clock::time_point& start, const Clock::time_point& stop,
               std::atomic<bool>& failed) {
  for (int i = 0; i < kWarmUpQueriesPerThread && w.failure.empty(); ++i) w.ReadOne(sql, ids);
  ready.arrive_and_wait();
  std::this_thread::sleep_until(start);
  while (w.failure.empty() && !failed.load(std::memory_order_relaxed)) {
    Clock::time_point begun = Clock::now();
    if (begun >= stop) break;
    if (!w.ReadOne(sql, ids)) break;
    w.nanos.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begun).count());
  }
  if (!w.failure.empty()) failed = true;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = bench::Options::Parse(argc, argv, {{"threads", 32}, {"seconds", 10}});
  if (!options) return 2;
  const long threads = options->Get("threads");
  const long seconds = options->Get("seconds");
  const db::Settings settings = config::DatabaseSettingsFromEnv();

  auto first = OpenOrNull(settings);
  if (!first) return 1;
  const std::vector<std::int64_t> ids = PublishedEventIds(*first);
  if (ids.empty()) {
    std::fprintf(stderr, "no published events to read\n");
    return 1;
  }

  std::vector<Worker> workers(static_cast<std::size_t>(threads));
  workers[0].conn = std::move(first);
  for (std::size_t i = 0; i < workers.size(); ++i) {
    if (!workers[i].conn && !(workers[i].conn = OpenOrNull(settings))) return 1;
    workers[i].next = i * ids.size() / workers.size();
  }

  // Every worker warms up, then all start together a moment after the last is ready.
  const std::string sql = SingleEventSql();
  std::latch ready(threads + 1);
  std::atomic<bool> failed = false;
  Clock::time_point start, stop;
  std::vector<std::thread> running;
  for (auto& w : workers) {
    running.emplace_back(RunWorker, std::ref(w), std::cref(sql), std::cref(ids), std::ref(ready),
                         std::cref(start), std::cref(stop), std::ref(failed));
  }
  start = Clock::now() + std::chrono::milliseconds(100);
  stop = start + std::chrono::seconds(seconds);
  ready.arrive_and_wait();
  for (auto& t : running) t.join();

  std::vector<std::int64_t> all;
  for (const auto& w : workers) {
    if (!w.failure.empty()) {
      std::fprintf(stderr, "a read failed: %s\n", w.failure.c_str());
      return 1;
    }
    all.insert(all.end(), w.nanos.begin(), w.nanos.end());
  }
  const double elapsed = std::chrono::duration<double>(stop - start).count();
  const std::size_t requests = all.size();
  const double p50 = bench::PercentileMillis(all, 0.50);
  const double p99 = bench::PercentileMillis(all, 0.99);
  std::printf("raw_select threads=%ld seconds=%.2f requests=%zu rate=%.1f p50_ms=%.3f p99_ms=%.3f\n",
              threads, elapsed, requests, static_cast<double>(requests) / elapsed, p50, p99);
  return 0;
}
