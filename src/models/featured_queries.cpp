/*
 * Reads featuring requests together with their event and organizer, records new ones, and approves
 * or rejects them. The writes that depend on a row's state lock it first: the event's row when a
 * request is made, the request's row when it is decided. An approval also carries its end date
 * over to the event in the same transaction. The transaction bodies report through an outcome
 * captured by reference, which counts as success only once the commit has gone through.
 */
#include "models/featured_queries.h"

#include "models/event.h"
#include "models/statuses.h"
#include "util/calendar_month.h"

namespace models {

StoreResult<bool> LoadRequestMembers(Store& store, std::vector<FeaturedEventRequest>& requests) {
  // Each load goes from an id field to the member it fills. An error on the events returns before
  // the organizers are tried.
  auto events = store.Load(requests, &FeaturedEventRequest::EventID, &FeaturedEventRequest::Event);
  if (!events.ok()) return events;
  return store.Load(requests, &FeaturedEventRequest::OrganizerID, &FeaturedEventRequest::Organizer);
}

StoreResult<std::vector<FeaturedEventRequest>> FindRequestsNewestFirst(Store& store, Query q) {
  auto requests = store.Find<FeaturedEventRequest>(q.Order("requested_at DESC"));
  if (!requests.ok()) return requests;
  if (auto loaded = LoadRequestMembers(store, *requests); !loaded.ok()) return loaded.error();
  return requests;
}

StoreResult<FeaturedEventRequest> FindRequestWithMembers(Store& store, std::uint64_t id) {
  auto request = store.FirstById<FeaturedEventRequest>(id);
  if (!request.ok()) return request;
  // The member loader works on a vector, so the single request is moved into a vector of one and
  // moved out again.
  std::vector<FeaturedEventRequest> one{std::move(*request)};
  LoadRequestMembers(store, one);
  return std::move(one.front());
}

StoreResult<bool> HasPendingRequest(Store& store, std::uint64_t event_id) {
  auto pending = store.First<FeaturedEventRequest>(
      Query().Where("event_id = ? AND status = ?", {event_id, featuring_status::kPending}));
  if (pending.ok()) return true;
  // Not found is the ordinary "no"; any other error is passed on, so that a failed read is not
  // taken for an event without a pending request.
  if (pending.error().NotFound()) return false;
  return pending.error();
}

StoreResult<std::uint64_t> SetEventFeatured(Store& store, std::uint64_t event_id,
                                            const std::optional<util::Time>& until) {
  // Both columns come from until, so they cannot disagree: a time gives true and that time,
  // nullopt gives false and an empty value.
  db::Value end = until ? db::Value(*until) : db::Value();
  return store.Update<Event>({}, {{"is_featured", until.has_value(), ""}, {"featured_until", end, ""}}, event_id);
}

FeatureRequestOutcome RequestFeaturing(Store& store, std::uint64_t event_id, std::uint64_t caller,
                                       FeaturedEventRequest& request) {
  FeatureRequestOutcome outcome = FeatureRequestOutcome::Failed;
  auto committed = store.Transaction([&](Store& tx) {
    // Set again at the start of the body, so that a second run of it would not begin with the
    // outcome of the first.
    outcome = FeatureRequestOutcome::Failed;
    auto event = tx.FirstById<Event>(event_id, Query().ForUpdate());
    if (!event.ok()) {
      outcome = FeatureRequestOutcome::EventNotFound;
      return false;
    }
    if (event->UserID != caller) {
      outcome = FeatureRequestOutcome::NotOwner;
      return false;
    }
    auto pending = HasPendingRequest(tx, event_id);
    // outcome is still Failed here, so an unreadable answer is not reported as AlreadyPending.
    if (!pending.ok()) return false;
    if (*pending) {
      outcome = FeatureRequestOutcome::AlreadyPending;
      return false;
    }
    // Starts from a blank record, so nothing the caller left in request reaches the insert.
    request = FeaturedEventRequest{};
    request.EventID = event_id;
    request.OrganizerID = caller;
    request.Status = featuring_status::kPending;
    request.RequestedAt = util::Time::Now();
    if (!tx.Create(request).ok()) return false;
    outcome = FeatureRequestOutcome::Requested;
    return true;
  });
  if (!committed.ok() || !*committed) {
    // The body sets Requested before the commit, so a commit that then fails has to be turned into
    // Failed. Other outcomes, such as NotOwner, tell why the body gave up and pass through
    // unchanged.
    return outcome == FeatureRequestOutcome::Requested ? FeatureRequestOutcome::Failed : outcome;
  }
  return FeatureRequestOutcome::Requested;
}

namespace {

// Runs decide on the request's row, locked until the decision is committed.
template <class Decide>
DecisionOutcome DecideLocked(Store& store, std::uint64_t id, FeaturedEventRequest& request, Decide decide) {
  DecisionOutcome outcome = DecisionOutcome::Failed;
  auto committed = store.Transaction([&](Store& tx) {
    outcome = DecisionOutcome::Failed;
    auto found = tx.FirstById<FeaturedEventRequest>(id, Query().ForUpdate());
    if (!found.ok()) {
      outcome = DecisionOutcome::RequestNotFound;
      return false;
    }
    // The caller's record is filled before decide runs, so after Failed it can hold changes that
    // were not committed. Only Decided means that it matches the row.
    request = std::move(*found);
    if (!decide(tx, request)) return false;
    outcome = DecisionOutcome::Decided;
    return true;
  });
  if (!committed.ok() || !*committed) {
    return outcome == DecisionOutcome::Decided ? DecisionOutcome::Failed : outcome;
  }
  return DecisionOutcome::Decided;
}

}  // namespace

DecisionOutcome ApproveRequest(Store& store, std::uint64_t id, double cost_per_month, FeaturedEventRequest& request) {
  return DecideLocked(store, id, request, [&](Store& tx, FeaturedEventRequest& r) {
    // One reading of the clock serves both the approval time and the end, so the period is exactly
    // one calendar month from ApprovedAt.
    util::Time now = util::Time::Now();
    r.Status = featuring_status::kApproved;
    r.ApprovedAt = now;
    r.CostPerMonth = cost_per_month;
    r.FeaturedUntil = util::AddOneCalendarMonth(now);
    // The event is updated only if the request was saved. For the event only an error counts, not
    // the number of rows, so an update that touches no row still lets the approval commit.
    return tx.SaveColumns(r, {"status", "approved_at", "cost_per_month", "featured_until"}).ok() &&
           SetEventFeatured(tx, r.EventID, r.FeaturedUntil).ok();
  });
}

DecisionOutcome RejectRequest(Store& store, std::uint64_t id, const std::string& reason,
                              FeaturedEventRequest& request) {
  return DecideLocked(store, id, request, [&](Store& tx, FeaturedEventRequest& r) {
    r.Status = featuring_status::kRejected;
    r.RejectionReason = reason;
    return tx.SaveColumns(r, {"status", "rejection_reason"}).ok();
  });
}

}  // namespace models
