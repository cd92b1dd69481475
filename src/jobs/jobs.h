#pragma once
// The two background jobs and their schedule.
#include <memory>
#include <vector>

#include "util/periodic.h"
#include "util/time.h"

namespace jobs {

// Clears the count and starts a new period for every quota whose period
// began more than thirty days ago.
void resetMonthlyQuotas();
// One pass as of the given time. Several servers may run passes at once:
// a quota restarted by one of them since this pass read it is left alone.
void resetMonthlyQuotas(util::Time now);

// Deletes every message whose expiry time has passed.
void cleanupExpiredMessages();

// Starts the quota reset (every 24 hours) and then the message cleanup
// (every hour); each first runs one period after start.
std::vector<std::unique_ptr<util::PeriodicJob>> StartBackgroundJobs();

}  // namespace jobs
