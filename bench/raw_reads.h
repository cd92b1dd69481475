#pragma once
// The driver of the raw database baselines: the same statement the server
// sends, through the same connection class (prepared once per connection and
// reused), at the same concurrency as the HTTP load, with nothing of the web
// server in between. Each worker has its own connection; all warm up, then
// start together and run for the given time.
//
// Prints one line:
//   NAME threads=N seconds=S requests=R rate=R/S p50_ms=X p99_ms=Y
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/database.h"
#include "db/connection.h"
#include "latency.h"
#include "options.h"

namespace bench {

// One read by worker `worker` (its n-th): true when it got what it expected;
// otherwise false with the reason in `failure`.
using RawRead = std::function<bool(db::Connection& conn, std::size_t worker, std::size_t n, std::string& failure)>;

namespace detail {

using Clock = std::chrono::steady_clock;
constexpr int kWarmUpReadsPerThread = 50;

inline std::unique_ptr<db::Connection> OpenOrNull(const db::Settings& settings) {
  auto conn = db::Connection::Open(settings);
  if (!conn.ok()) {
    std::fprintf(stderr, "cannot connect to the database: %s\n", conn.error().Text().c_str());
    return nullptr;
  }
  return std::move(*conn);
}

struct Worker {
  std::unique_ptr<db::Connection> conn;
  std::size_t index = 0;
  std::size_t done = 0;
  std::vector<std::int64_t> nanos;
  std::string failure;

  bool ReadOne(const RawRead& read) { return read(*conn, index, done++, failure); }
};

inline void RunWorker(Worker& w, const RawRead& read, std::latch& ready, const Clock::time_point& start,
                      const Clock::time_point& stop, std::atomic<bool>& failed) {
  for (int i = 0; i < kWarmUpReadsPerThread && w.failure.empty(); ++i) w.ReadOne(read);
  ready.arrive_and_wait();
  std::this_thread::sleep_until(start);
  while (w.failure.empty() && !failed.load(std::memory_order_relaxed)) {
    Clock::time_point begun = Clock::now();
    if (begun >= stop) break;
    if (!w.ReadOne(read)) break;
    w.nanos.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begun).count());
  }
  if (!w.failure.empty()) failed = true;
}

}  // namespace detail

// Parses --threads (default 32) and --seconds (default 10), connects with
// DB_HOST, DB_PORT, DB_USER, DB_PASSWORD and DB_NAME, has `prepare` make the
// read from the first connection (nullopt: it printed why it cannot), runs
// the workers and prints the line. The program's exit status.
// `extra` names the program's own options with their defaults; the program
// reads them with Options::Parse and the same names.
inline int RunRawReads(const char* name, int argc, char** argv,
                       const std::function<std::optional<RawRead>(db::Connection& first)>& prepare,
                       std::map<std::string, long> extra = {}) {
  using namespace detail;
  extra.insert({{"threads", 32}, {"seconds", 10}});
  auto options = Options::Parse(argc, argv, std::move(extra));
  if (!options) return 2;
  const long threads = options->Get("threads");
  const long seconds = options->Get("seconds");
  const db::Settings settings = config::DatabaseSettingsFromEnv();

  std::vector<Worker> workers(static_cast<std::size_t>(threads));
  if (!(workers[0].conn = OpenOrNull(settings))) return 1;
  const std::optional<RawRead> read = prepare(*workers[0].conn);
  if (!read) return 1;
  for (std::size_t i = 0; i < workers.size(); ++i) {
    workers[i].index = i;
    if (!workers[i].conn && !(workers[i].conn = OpenOrNull(settings))) return 1;
  }

  std::latch ready(threads + 1);
  std::atomic<bool> failed = false;
  Clock::time_point start, stop;
  std::vector<std::thread> running;
  for (auto& w : workers) {
    running.emplace_back(RunWorker, std::ref(w), std::cref(*read), std::ref(ready), std::cref(start),
                         std::cref(stop), std::ref(failed));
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
  PrintRateLine(name, threads, std::chrono::duration<double>(stop - start).count(), all);
  return 0;
}

}  // namespace bench
