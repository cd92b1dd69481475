// The database's own rate for what POST /events does, through the same
// record store and connection class as the server, at the same concurrency
// as the HTTP load, with nothing of the web server in between:
// - for an organizer with a quota: in one transaction, the locking read of
//   the quota, the insert of the event and the in-database count of it;
// - with --plain 1, for an administrator: the single-row INSERT alone;
// - with --plain 1 --guarded 1, the statement the server sends for an
//   administrator: that INSERT with the check of the account inside it.
//
//   quota_create --organizer ID [--plain 1 [--guarded 1]] [--threads 32] [--seconds 10]
//
// Connects with DB_HOST, DB_PORT, DB_USER, DB_PASSWORD, DB_NAME. The
// organizer must have a quota record whose limit is far from reached (not
// needed with --plain; with --guarded, ID must be an administrator's).
// Prints one line, named raw_insert with --plain (raw_guarded_insert with
// --guarded):
//   quota_create threads=N seconds=S requests=R rate=R/S p50_ms=X p99_ms=Y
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
#include "models/event.h"
#include "models/event_queries.h"
#include "models/quota_queries.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmUpCreationsPerThread = 20;

// The event that bench/lua/create_event.lua sends.
models::Event NewEvent(std::uint64_t organizer) {
  models::Event e;
  e.UserID = organizer;
  e.Title = "Benchmark launch party";
  e.Description = "An evening of talks and demos.";
  e.Category = "Technology";
  e.Date = "2027-03-01T18:00";
  e.EndDate = "2027-03-01T21:00";
  e.Location = "Main Hall";
  e.Attendees = 120;
  e.Status = "published";
  return e;
}

struct Worker {
  std::vector<std::int64_t> nanos;
  std::string failure;

  // One creation as the handler makes it; false (with the reason kept) when
  // a statement failed or the quota refused.
  bool CreateOne(models::Store& store, std::uint64_t organizer, bool plain, bool guarded) {
    if (plain) {
      models::Event event = NewEvent(organizer);
      auto created = guarded ? models::CreateUnlessOrganizer(store, event) : store.Create(event);
      if (!created.ok()) return Fail(created.error().text);
      return *created == 1 || Fail("nothing was inserted: the account is gone or is an organizer's");
    }
    auto done = store.Transaction([&](models::Store& tx) {
      auto quota = models::LockQuota(tx, organizer);
      if (!quota.ok()) return Fail(quota.error().text);
      if (!*quota) return Fail("the organizer has no quota record");
      if (models::QuotaReached(**quota)) return Fail("the quota is reached");
      models::Event event = NewEvent(organizer);
      if (auto created = tx.Create(event); !created.ok()) return Fail(created.error().text);
      if (auto counted = models::ConsumeQuota(tx, organizer); !counted.ok()) return Fail(counted.error().text);
      return true;
    });
    if (!done.ok()) Fail(done.error().text);
    return done.ok() && *done;
  }

  bool Fail(std::string text) {
    failure = std::move(text);
    return false;
  }
};

void RunWorker(Worker& w, models::Store store, std::uint64_t organizer, bool plain, bool guarded, std::latch& ready,
               const Clock::time_point& start, const Clock::time_point& stop, std::atomic<bool>& failed) {
  for (int i = 0; i < kWarmUpCreationsPerThread && w.failure.empty(); ++i)
    w.CreateOne(store, organizer, plain, guarded);
  ready.arrive_and_wait();
  std::this_thread::sleep_until(start);
  while (w.failure.empty() && !failed.load(std::memory_order_relaxed)) {
    Clock::time_point begun = Clock::now();
    if (begun >= stop) break;
    if (!w.CreateOne(store, organizer, plain, guarded)) break;
    w.nanos.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begun).count());
  }
  if (!w.failure.empty()) failed = true;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = bench::Options::Parse(
      argc, argv, {{"organizer", 0}, {"plain", 0}, {"guarded", 0}, {"threads", 32}, {"seconds", 10}});
  if (!options) return 2;
  const auto organizer = static_cast<std::uint64_t>(options->Get("organizer"));
  const bool plain = options->Get("plain") != 0;
  const bool guarded = plain && options->Get("guarded") != 0;
  const char* name = guarded ? "raw_guarded_insert" : plain ? "raw_insert" : "quota_create";
  const long threads = options->Get("threads");
  const long seconds = options->Get("seconds");
  if (organizer == 0) {
    std::fprintf(stderr, "--organizer ID is required\n");
    return 2;
  }

  // One connection per thread, as the server's pool gives each handler one.
  auto pool = db::Pool::Open(config::DatabaseSettingsFromEnv(), static_cast<std::size_t>(threads));
  if (!pool.ok()) {
    std::fprintf(stderr, "cannot connect to the database: %s\n", pool.error().Text().c_str());
    return 1;
  }
  models::Store store(**pool);

  std::vector<Worker> workers(static_cast<std::size_t>(threads));
  std::latch ready(threads + 1);
  std::atomic<bool> failed = false;
  Clock::time_point start, stop;
  std::vector<std::thread> running;
  for (auto& w : workers) {
    running.emplace_back(RunWorker, std::ref(w), store, organizer, plain, guarded, std::ref(ready), std::cref(start),
                         std::cref(stop), std::ref(failed));
  }
  start = Clock::now() + std::chrono::milliseconds(100);
  stop = start + std::chrono::seconds(seconds);
  ready.arrive_and_wait();
  for (auto& t : running) t.join();

  std::vector<std::int64_t> all;
  for (const auto& w : workers) {
    if (!w.failure.empty()) {
      std::fprintf(stderr, "a creation failed: %s\n", w.failure.c_str());
      return 1;
    }
    all.insert(all.end(), w.nanos.begin(), w.nanos.end());
  }
  bench::PrintRateLine(name, threads, std::chrono::duration<double>(stop - start).count(), all);
  return 0;
}
