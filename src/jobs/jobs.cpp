#include "jobs/jobs.h"

#include "config/database.h"
#include "models/records.h"
#include "util/log.h"

namespace jobs {

namespace {
constexpr std::int64_t kQuotaPeriodSeconds = 30 * 24 * 3600;
}  // namespace

void resetMonthlyQuotas() {
  auto store = config::Store();
  auto quotas = store.Find<models::OrganizerQuota>();
  if (!quotas.ok()) return;
  util::Time now = util::Time::Now();
  for (auto& quota : *quotas) {
    if (now.UnixNanos() - quota.MonthResetDate.UnixNanos() <= kQuotaPeriodSeconds * 1'000'000'000LL) continue;
    quota.EventsCreatedThisMonth = 0;
    quota.MonthResetDate = now.RoundToMillis();
    store.Save(quota);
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
  started.push_back(std::make_unique<util::PeriodicJob>(24h, resetMonthlyQuotas));
  started.push_back(std::make_unique<util::PeriodicJob>(1h, cleanupExpiredMessages));
  return started;
}

}  // namespace jobs
