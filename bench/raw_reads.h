#pragma once
// The driver of the raw database baselines: the same statement the server
// sends, through the same connection class (prepared once per connection and
// reused), at the same concurrency as the HTTP load, with nothing of the web
// server in between. Each worker has its own connection; all warm up, then
// start together and run for the given time.
//
// Prints one line:
//   NAME threads=N seconds=S requests=R rate=R/S p50_ms=X p99_ms=Y
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/database.h"
#include "db/connection.h"
#include "latency.h"
#include "options.h"
#include "timed_workers.h"

namespace bench {

// One read by worker `worker` (its n-th): true when it got what it expected;
// otherwise false with the reason in `failure`.
using RawRead = std::function<bool(db::Connection& conn, std::size_t worker, std::size_t n, std::string& failure)>;

namespace detail {

constexpr int kWarmUpReadsPerThread = 50;

inline std::unique_ptr<db::Connection> OpenOrNull(const db::Settings& settings) {
  auto conn = db::Connection::Open(settings);
  if (!conn.ok()) {
    std::fprintf(stderr, "cannot connect to the database: %s\n", conn.error().Text().c_str());
    return nullptr;
  }
  return std::move(*conn);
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

  std::vector<std::unique_ptr<db::Connection>> connections(static_cast<std::size_t>(threads));
  if (!(connections[0] = OpenOrNull(settings))) return 1;
  const std::optional<RawRead> read = prepare(*connections[0]);
  if (!read) return 1;
  for (auto& conn : connections) {
    if (!conn && !(conn = OpenOrNull(settings))) return 1;
  }

  TimedRun run = RunTimed(connections.size(), seconds, kWarmUpReadsPerThread,
                          [&](std::size_t worker, std::size_t n, std::string& failure) {
                            return (*read)(*connections[worker], worker, n, failure);
                          });
  if (!run.failure.empty()) {
    std::fprintf(stderr, "a read failed: %s\n", run.failure.c_str());
    return 1;
  }
  PrintRateLine(name, threads, run.seconds, run.nanos);
  return 0;
}

}  // namespace bench
