#include "jobs/jobs.h"

#include "config/database.h"
#include "models/quota_queries.h"
#include "models/records.h"
#include "util/log.h"

namespace jobs {

namespace {
constexpr std::int64_t kQuotaPeriodNanos = 30LL * 24 * 3600 * 1'000'000'000;
}  // namespace

// Both jobs run on every instance of the server, each on its own timer, and
// stay right when passes of several instances overlap: each write is
// conditional on what the pass read (the quota period restarts only where
// it still starts when the pass read it) or harmless to repeat (deleting
// what has expired), so a second pass changes nothing and logs nothing.

void resetMonthlyQuotas() { resetMonthlyQuotas(util::Time::Now()); }

void resetMonthlyQuotas(util::Time now) {
  auto store = config::Store();
  auto quotas = store.Find<models::OrganizerQuota>();
  if (!quotas.ok()) return;
  for (auto& quota : *quotas) {
    if (now.UnixNanos() - quota.MonthResetDate.UnixNanos() <= kQuotaPeriodNanos) continue;
    auto restarted = models::RestartQuotaPeriodIfUnchanged(store, quota, now);
    // Nothing to report when another pass or an administrator restarted
    // the period since the read.
    if (restarted.ok() && *restarted == 0) continue;
    util::Log("Reset quota for organizer " + std::to_string(quota.UserID));
  }
}

void cleanupExpiredMessages() {
  models::Query expired;
  expired.Where("expires_at < ?", {util::Time::Now()});
  auto removed = config::Store().Delete<models::Message>(expired);
  if (removed.ok() && *removed > 0) util::Log("Deleted " + std::to_string(*removed) + " expired messages");
}

std::vector<std::unique_ptr<util::PeriodicJob>> StartBackgroundJobs() {
  using namespace std::chrono_literals;
  std::vector<std::unique_ptr<util::PeriodicJob>> started;
  started.push_back(std::make_unique<util::PeriodicJob>(24h, [] { resetMonthlyQuotas(); }));
  started.push_back(std::make_unique<util::PeriodicJob>(1h, cleanupExpiredMessages));
  return started;
}

}  // namespace jobs
