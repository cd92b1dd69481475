#pragma once
// Reads and writes of organizer quotas. Writes set only the columns they
// change, so a count added by a concurrent event creation is never
// overwritten with a value read before it.
#include <cstdint>
#include <optional>

#include "models/organizer_quota.h"
#include "models/store.h"

namespace models {

// Events allowed per period when an administrator approves an organizer.
inline constexpr std::int64_t kDefaultMonthlyLimit = 10;

// The organizer's quota: the oldest live record of the user.
StoreResult<OrganizerQuota> FindQuota(Store& store, std::uint64_t user_id);

// The newest live record of the user, as the organizer views show it.
StoreResult<OrganizerQuota> FindNewestQuota(Store& store, std::uint64_t user_id);

// Inside a transaction: the organizer's quota, locked until the transaction
// ends, so that creations by one organizer pass the gate one at a time;
// nullopt when the organizer has none (no limit).
StoreResult<std::optional<OrganizerQuota>> LockQuota(Store& tx, std::uint64_t user_id);

inline bool QuotaReached(const OrganizerQuota& quota) {
  return quota.EventsCreatedThisMonth >= quota.MonthlyLimit;
}

// Counts one new event on every live record of the user, in the database
// itself. A user without a record is unaffected.
StoreResult<std::uint64_t> ConsumeQuota(Store& store, std::uint64_t user_id);

// Inserts a record with no events counted and a period starting now.
StoreResult<OrganizerQuota> CreateQuota(Store& store, std::uint64_t user_id, std::int64_t monthly_limit,
                                        util::Time now);

// Sets the limit of the record (and the record in hand); "record not found"
// when its live row is gone.
StoreResult<std::uint64_t> SetQuotaLimit(Store& store, OrganizerQuota& quota, std::int64_t monthly_limit);

// Clears the count and starts a new period at now (the record in hand keeps
// now's full precision, the row the millisecond); "record not found" when the
// live row is gone.
StoreResult<std::uint64_t> RestartQuotaPeriod(Store& store, OrganizerQuota& quota, util::Time now);

enum class QuotaLimitOutcome { Updated, Created, QuotaGone, UpdateFailed, CreateFailed };

// An administrator's limit for the organizer: set on their quota record, or
// a new record with it (no events counted, a period starting now) when they
// have none, or it cannot be read. The user is not checked: an id without an
// account fails on the users reference at the insert. QuotaGone: the record
// was deleted between the read and the write. quota is the record as
// written.
QuotaLimitOutcome SetOrCreateQuota(Store& store, std::uint64_t user_id, std::int64_t monthly_limit,
                                   OrganizerQuota& quota);

enum class QuotaResetOutcome { Reset, NotFound, Failed };

// An administrator's reset of the organizer's quota record: no events
// counted, a new period from now. quota is the record as written.
QuotaResetOutcome ResetQuota(Store& store, std::uint64_t user_id, util::Time now, OrganizerQuota& quota);

// The same, but only while the period that the record in hand shows is still
// the stored one: a restart that someone else made since the read is left as
// it is, and 0 rows are reported.
StoreResult<std::uint64_t> RestartQuotaPeriodIfUnchanged(Store& store, OrganizerQuota& quota, util::Time now);

}  // namespace models
