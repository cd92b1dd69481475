#include "controllers/featured.h"

#include "config/database.h"
#include "models/featured_queries.h"
#include "models/json_form.h"
#include "models/records.h"
#include "util/calendar_month.h"
#include "web/body.h"
#include "web/path_id.h"

namespace controllers {

namespace {

// Answers the request as stored now, with both members; when that read
// fails, the request as the handler holds it.
void AnswerRequest(web::Context& c, models::Store& store, const models::FeaturedEventRequest& held) {
  auto reread = models::FindRequestWithMembers(store, held.ID);
  c.JSON(200, models::ToJson(reread.ok() ? *reread : held));
}

void AnswerRequestList(web::Context& c, const models::StoreResult<std::vector<models::FeaturedEventRequest>>& found) {
  if (!found.ok()) return c.Error(500, "Failed to fetch requests");
  c.JSON(200, models::ToJson(*found));
}

}  // namespace

void RequestFeatureEvent(web::Context& c) {
  if (!c.identity) return c.Error(401, "User not authenticated");
  const std::uint64_t caller = c.identity->user_id;

  std::uint64_t event_id = 0;
  if (auto invalid = web::BindAndValidate(c.Body(), "", {{"EventID", "event_id", &event_id, "required"}})) {
    return c.Error(400, *invalid);
  }

  // The event's row stays locked from the pending check to the insert, so
  // two requests at once leave one pending request and answer the other.
  models::FeaturedEventRequest request;
  models::Store store = config::Store();
  auto done = store.Transaction([&](models::Store& tx) {
    auto event = tx.FirstById<models::Event>(event_id, models::Query().ForUpdate());
    if (!event.ok()) {
      c.Error(404, "Event not found");
      return false;
    }
    if (event->UserID != caller) {
      c.Error(403, "You can only feature your own events");
      return false;
    }
    auto pending = models::HasPendingRequest(tx, event_id);
    if (!pending.ok()) {
      c.Error(500, "Failed to create feature request");
      return false;
    }
    if (*pending) {
      c.Error(400, "Feature request already pending for this event");
      return false;
    }
    request.EventID = event_id;
    request.OrganizerID = caller;
    request.Status = "pending";
    request.RequestedAt = util::Time::Now();
    if (!tx.Create(request).ok()) {
      c.Error(500, "Failed to create feature request");
      return false;
    }
    return true;
  });
  if (c.Answered()) return;
  if (!done.ok()) return c.Error(500, "Failed to create feature request");
  AnswerRequest(c, store, request);
}

void GetMyFeaturedRequests(web::Context& c) {
  if (!c.identity) return c.Error(401, "User not authenticated");
  models::Store store = config::Store();
  AnswerRequestList(c, models::FindRequestsNewestFirst(
                           store, models::Query().Where("organizer_id = ?", {c.identity->user_id})));
}

void GetMyFeaturedEvents(web::Context& c) {
  if (!c.identity) return c.Error(401, "User not authenticated");
  models::Query featured;
  featured.Where("user_id = ? AND is_featured = ?", {c.identity->user_id, true}).Order("featured_until DESC");
  auto events = config::Store().Find<models::Event>(featured);
  if (!events.ok()) return c.Error(500, "Failed to fetch featured events");
  c.JSON(200, models::ToJson(*events));
}

void GetFeaturedRequests(web::Context& c) {
  models::Query q;
  if (std::string status = c.Query("status"); !status.empty()) q.Where("status = ?", {status});
  models::Store store = config::Store();
  AnswerRequestList(c, models::FindRequestsNewestFirst(store, q));
}

void ApproveFeaturedRequest(web::Context& c) {
  std::optional<std::uint32_t> id = web::ParseID(c.Param("id"));
  if (!id) return c.Error(400, "Invalid request ID");

  double cost_per_month = 0;
  if (auto unreadable = web::BindJson(c.Body(), {{"CostPerMonth", "cost_per_month", &cost_per_month, ""}})) {
    return c.Error(400, *unreadable);
  }

  // The request and the event's featured state change together or not at
  // all. A missing event changes nothing and does not stop the approval.
  models::FeaturedEventRequest request;
  models::Store store = config::Store();
  auto done = store.Transaction([&](models::Store& tx) {
    auto found = tx.FirstById<models::FeaturedEventRequest>(*id, models::Query().ForUpdate());
    if (!found.ok()) {
      c.Error(404, "Request not found");
      return false;
    }
    request = std::move(*found);
    util::Time now = util::Time::Now();
    request.Status = "approved";
    request.ApprovedAt = now;
    request.CostPerMonth = cost_per_month;
    request.FeaturedUntil = util::AddOneCalendarMonth(now);
    if (!tx.Save(request).ok() || !models::SetEventFeatured(tx, request.EventID, request.FeaturedUntil).ok()) {
      c.Error(500, "Failed to approve request");
      return false;
    }
    return true;
  });
  if (c.Answered()) return;
  if (!done.ok()) return c.Error(500, "Failed to approve request");
  AnswerRequest(c, store, request);
}

void RejectFeaturedRequest(web::Context& c) {
  std::optional<std::uint32_t> id = web::ParseID(c.Param("id"));
  if (!id) return c.Error(400, "Invalid request ID");

  std::string reason;
  if (auto unreadable = web::BindJson(c.Body(), {{"Reason", "reason", &reason, ""}})) {
    return c.Error(400, *unreadable);
  }

  models::Store store = config::Store();
  auto request = store.FirstById<models::FeaturedEventRequest>(*id);
  if (!request.ok()) return c.Error(404, "Request not found");

  // Only the decision changes; an event featured by an earlier approval
  // stays featured.
  request->Status = "rejected";
  request->RejectionReason = reason;
  if (!store.Save(*request).ok()) return c.Error(500, "Failed to reject request");
  AnswerRequest(c, store, *request);
}

void RemoveFeaturedStatus(web::Context& c) {
  std::optional<std::uint32_t> event_id = web::ParseID(c.Param("eventID"));
  if (!event_id) return c.Error(400, "Invalid event ID");

  models::Store store = config::Store();
  if (!models::SetEventFeatured(store, *event_id, std::nullopt).ok()) {
    return c.Error(500, "Failed to remove featured status");
  }
  c.Message(200, "Featured status removed successfully");
}

}  // namespace controllers
