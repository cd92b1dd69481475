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
#include <cstdio>
#include <string>

#include "latency.h"
#include "options.h"
#include "timed_workers.h"
#include "config/database.h"
#include "models/event.h"
#include "models/event_queries.h"
#include "models/quota_queries.h"

namespace {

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

// One creation as the handler makes it, through its own copy of the store
// (a handle, as each handler has); false (with the reason in `failure`) when
// a statement failed or the quota refused.
bool CreateOne(models::Store store, std::uint64_t organizer, bool plain, bool guarded, std::string& failure) {
  auto fail = [&](std::string text) {
    failure = std::move(text);
    return false;
  };
  if (plain) {
    models::Event event = NewEvent(organizer);
    auto created = guarded ? models::CreateUnlessOrganizer(store, event) : store.Create(event);
    if (!created.ok()) return fail(created.error().text);
    return *created == 1 || fail("nothing was inserted: the account is gone or is an organizer's");
  }
  auto done = store.Transaction([&](models::Store& tx) {
    auto quota = models::LockQuota(tx, organizer);
    if (!quota.ok()) return fail(quota.error().text);
    if (!*quota) return fail("the organizer has no quota record");
    if (models::QuotaReached(**quota)) return fail("the quota is reached");
    models::Event event = NewEvent(organizer);
    if (auto created = tx.Create(event); !created.ok()) return fail(created.error().text);
    if (auto counted = models::ConsumeQuota(tx, organizer); !counted.ok()) return fail(counted.error().text);
    return true;
  });
  if (!done.ok()) return fail(done.error().text);
  return *done;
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
  const models::Store store(**pool);
  bench::TimedRun run = bench::RunTimed(static_cast<std::size_t>(threads), seconds, kWarmUpCreationsPerThread,
                                        [&](std::size_t, std::size_t, std::string& failure) {
                                          return CreateOne(store, organizer, plain, guarded, failure);
                                        });
  if (!run.failure.empty()) {
    std::fprintf(stderr, "a creation failed: %s\n", run.failure.c_str());
    return 1;
  }
  bench::PrintRateLine(name, threads, run.seconds, run.nanos);
  return 0;
}
