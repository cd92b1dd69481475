/*
 * Finds, creates and changes the quota records of organizers. Lookups go by user id, while limit
 * changes and restarts go by the id of a record already read. These writes change the database
 * first and the record in hand only after that succeeded, and the number of updated rows tells
 * whether the row was still there. Setting or resetting a quota for an administrator chains these
 * steps and turns their errors into outcomes.
 */
#include "models/quota_queries.h"

namespace models {

namespace {

Query OfUser(std::uint64_t user_id) { return Query().Where("user_id = ?", {user_id}); }

// The start is rounded to the millisecond because the column is a datetime(3).
std::vector<Store::Assignment> NewPeriod(util::Time now) {
  return {{"events_created_this_month", std::int64_t{0}, ""}, {"month_reset_date", now.RoundToMillis(), ""}};
}

// Mirrors NewPeriod on the record in hand, so a change to one belongs in the other too. The update
// is given only an id, so UpdatedAt has to be set here as well.
void ApplyNewPeriod(OrganizerQuota& quota, util::Time now) {
  quota.EventsCreatedThisMonth = 0;
  quota.MonthResetDate = now;
  quota.UpdatedAt = now.RoundToMillis();
}

}  // namespace

StoreResult<OrganizerQuota> FindQuota(Store& store, std::uint64_t user_id) {
  return store.First<OrganizerQuota>(OfUser(user_id));
}

StoreResult<OrganizerQuota> FindNewestQuota(Store& store, std::uint64_t user_id) {
  return store.First<OrganizerQuota>(OfUser(user_id).Order("created_at DESC"));
}

StoreResult<std::optional<OrganizerQuota>> LockQuota(Store& tx, std::uint64_t user_id) {
  auto quota = tx.First<OrganizerQuota>(OfUser(user_id).ForUpdate());
  if (quota.ok()) return std::optional<OrganizerQuota>(std::move(*quota));
  // Having no quota is a valid answer, so it becomes an empty optional inside a successful result;
  // other errors stay errors.
  if (quota.error().NotFound()) return std::optional<OrganizerQuota>();
  return quota.error();
}

StoreResult<std::uint64_t> ConsumeQuota(Store& store, std::uint64_t user_id) {
  // The third text is the SQL expression and the 1 is bound to its placeholder, so a stored count
  // of 4 becomes 5.
  return store.Update<OrganizerQuota>(
      OfUser(user_id), {{"events_created_this_month", std::int64_t{1}, "events_created_this_month + ?"}});
}

StoreResult<OrganizerQuota> CreateQuota(Store& store, std::uint64_t user_id, std::int64_t monthly_limit,
                                        util::Time now) {
  OrganizerQuota quota;
  quota.UserID = user_id;
  quota.MonthlyLimit = monthly_limit;
  quota.EventsCreatedThisMonth = 0;
  quota.MonthResetDate = now.RoundToMillis();
  auto created = store.Create(quota);
  if (!created.ok()) return created.error();
  // Put back after the insert: for a time ending in .123456 seconds the row holds .123 and the
  // returned record .123456.
  quota.MonthResetDate = now;
  return quota;
}

StoreResult<std::uint64_t> SetQuotaLimit(Store& store, OrganizerQuota& quota, std::int64_t monthly_limit) {
  auto updated = store.Update<OrganizerQuota>({}, {{"monthly_limit", monthly_limit, ""}}, quota.ID);
  if (!updated.ok()) return updated;
  // An update that reaches no row is not an error to the store, so zero is turned into one here,
  // before the record in hand is touched.
  if (*updated == 0) return NotFoundError();
  quota.MonthlyLimit = monthly_limit;
  quota.UpdatedAt = util::Time::Now().RoundToMillis();
  return updated;
}

StoreResult<std::uint64_t> RestartQuotaPeriod(Store& store, OrganizerQuota& quota, util::Time now) {
  auto updated = store.Update<OrganizerQuota>({}, NewPeriod(now), quota.ID);
  if (!updated.ok()) return updated;
  if (*updated == 0) return NotFoundError();
  ApplyNewPeriod(quota, now);
  return updated;
}

QuotaLimitOutcome SetOrCreateQuota(Store& store, std::uint64_t user_id, std::int64_t monthly_limit,
                                   OrganizerQuota& quota) {
  auto found = FindQuota(store, user_id);
  if (!found.ok()) {
    auto created = CreateQuota(store, user_id, monthly_limit, util::Time::Now());
    if (!created.ok()) return QuotaLimitOutcome::CreateFailed;
    quota = std::move(*created);
    return QuotaLimitOutcome::Created;
  }
  quota = std::move(*found);
  auto updated = SetQuotaLimit(store, quota, monthly_limit);
  if (updated.ok()) return QuotaLimitOutcome::Updated;
  return updated.error().NotFound() ? QuotaLimitOutcome::QuotaGone : QuotaLimitOutcome::UpdateFailed;
}

QuotaResetOutcome ResetQuota(Store& store, std::uint64_t user_id, util::Time now, OrganizerQuota& quota) {
  auto found = FindQuota(store, user_id);
  if (!found.ok()) return QuotaResetOutcome::NotFound;
  quota = std::move(*found);
  auto restarted = RestartQuotaPeriod(store, quota, now);
  if (restarted.ok()) return QuotaResetOutcome::Reset;
  // A record deleted between the read and the restart gives NotFound, just as if there had been
  // none; quota then still holds what was read.
  return restarted.error().NotFound() ? QuotaResetOutcome::NotFound : QuotaResetOutcome::Failed;
}

StoreResult<std::uint64_t> RestartQuotaPeriodIfUnchanged(Store& store, OrganizerQuota& quota, util::Time now) {
  // A period start that was never set is stored as NULL and read as the zero time.
  Query unchanged = quota.MonthResetDate.IsZero() ? Query().Where("month_reset_date IS NULL")
                                                  : Query().Where("month_reset_date = ?", {quota.MonthResetDate});
  // The comparison with the stored start is part of the UPDATE itself, which leaves no gap between
  // the check and the write.
  auto updated = store.Update<OrganizerQuota>(unchanged, NewPeriod(now), quota.ID);
  // Unlike in RestartQuotaPeriod, zero rows is a successful result. The record in hand then stays
  // as it was read, so the caller has to look at the count to know whether its restart took place.
  if (updated.ok() && *updated > 0) ApplyNewPeriod(quota, now);
  return updated;
}

}  // namespace models
