/*
 * Carries out a decision on an organizer's account in one transaction: lock the user, change the
 * record in memory, make sure an approved organizer has a quota, then save the four status
 * columns. The quota helper works on the transaction's store, so quota and status are kept or
 * dropped together.
 */
#include "models/organizer_queries.h"

#include "models/quota_queries.h"
#include "models/role.h"

namespace models {

namespace {

// Changes the record in memory only; the caller saves it. A status other than these two sets
// OrganizerStatus alone and leaves the dates and reason of earlier decisions. reason is used only
// for a suspension.
void ApplyStatus(User& user, const std::string& status, const std::string& reason, util::Time now) {
  user.OrganizerStatus = status;
  if (status == organizer_status::kApproved) {
    user.ApprovedAt = now;
    user.SuspendedAt.reset();
    user.SuspensionReason.clear();
  } else if (status == organizer_status::kSuspended) {
    user.SuspendedAt = now;
    user.SuspensionReason = reason;
  }
}

// An approved organizer gets a quota record with the default limit unless
// one exists; an existing record is left as it is.
bool HasQuotaAfterApproval(Store& tx, std::uint64_t user_id, util::Time now) {
  auto quota = FindQuota(tx, user_id);
  if (quota.ok()) return true;
  // Only a missing quota leads to an insert. Any other read error fails the approval, since a
  // record might exist.
  if (!quota.error().NotFound()) return false;
  return CreateQuota(tx, user_id, kDefaultMonthlyLimit, now).ok();
}

}  // namespace

StatusDecisionOutcome DecideOrganizerStatus(Store& store, std::uint64_t user_id, const std::string& status,
                                            const std::string& reason, util::Time now, User& user) {
  StatusDecisionOutcome outcome = StatusDecisionOutcome::Failed;
  auto committed = store.Transaction([&](Store& tx) {
    outcome = StatusDecisionOutcome::Failed;
    auto found = tx.FirstById<User>(user_id, Query().ForUpdate());
    if (!found.ok()) {
      outcome = StatusDecisionOutcome::UserNotFound;
      return false;
    }
    user = std::move(*found);
    ApplyStatus(user, status, reason, now);
    if (status == organizer_status::kApproved && !HasQuotaAfterApproval(tx, user.ID, now)) {
      outcome = StatusDecisionOutcome::QuotaFailed;
      return false;
    }
    if (!tx.SaveColumns(user, {"organizer_status", "approved_at", "suspended_at", "suspension_reason"}).ok()) {
      return false;
    }
    outcome = StatusDecisionOutcome::Decided;
    return true;
  });
  if (!committed.ok() || !*committed) {
    // Decided was set before the commit, so a failed commit is reported as Failed, while
    // UserNotFound and QuotaFailed pass through.
    return outcome == StatusDecisionOutcome::Decided ? StatusDecisionOutcome::Failed : outcome;
  }
  return StatusDecisionOutcome::Decided;
}

}  // namespace models
