/*
 * Turns featuring requests and the decisions on them into model calls, and the outcomes of those
 * calls into HTTP answers. Each handler checks what it needs from the identity, path or body
 * before it touches the store. A request that was made, approved or rejected is answered through
 * AnswerRequest, and both listings of requests go through AnswerRequestList. The rules on
 * ownership and pending requests are not tested here but come back as outcomes of the model calls.
 */
#include "controllers/featured.h"

#include "config/database.h"
#include "models/featured_queries.h"
#include "models/json_form.h"
#include "models/records.h"
#include "json/binding.h"
#include "web/path_id.h"

namespace controllers {

namespace {

// Answers the request as stored now, with both members; when that read
// fails, the request as the handler holds it.
void AnswerRequest(web::Context& c, models::Store& store, const models::FeaturedEventRequest& held) {
  // The change is already made by the time this runs, so a failed read must not turn the answer
  // into an error. The held record needs its ID filled in, as the read goes by it.
  auto reread = models::FindRequestWithMembers(store, held.ID);
  c.JSON(200, models::ToJson(reread.ok() ? *reread : held));
}

// Takes the query's result unopened so that both listings share one failure answer. A result with
// no rows is still a 200.
void AnswerRequestList(web::Context& c, const models::StoreResult<std::vector<models::FeaturedEventRequest>>& found) {
  if (!found.ok()) return c.Error(500, "Failed to fetch requests");
  c.JSON(200, models::ToJson(*found));
}

}  // namespace

void RequestFeatureEvent(web::Context& c) {
  if (!c.identity) return c.Error(401, "User not authenticated");
  const std::uint64_t caller = c.identity->user_id;

  std::uint64_t event_id = 0;
  if (auto invalid = json::BindAndValidate(c.Body(), "", {{"EventID", "event_id", &event_id, "required"}})) {
    return c.Error(400, *invalid);
  }

  models::FeaturedEventRequest request;
  models::Store store = config::Store();
  // The caller's id goes in with the event id so that ownership can be judged there. The request
  // object is filled by the call and is used only for the Requested outcome.
  switch (models::RequestFeaturing(store, event_id, caller, request)) {
    case models::FeatureRequestOutcome::EventNotFound:
      return c.Error(404, "Event not found");
    case models::FeatureRequestOutcome::NotOwner:
      return c.Error(403, "You can only feature your own events");
    case models::FeatureRequestOutcome::AlreadyPending:
      return c.Error(400, "Feature request already pending for this event");
    case models::FeatureRequestOutcome::Failed:
      return c.Error(500, "Failed to create feature request");
    case models::FeatureRequestOutcome::Requested:
      return AnswerRequest(c, store, request);
  }
}

void GetMyFeaturedRequests(web::Context& c) {
  if (!c.identity) return c.Error(401, "User not authenticated");
  models::Store store = config::Store();
  // The organizer id comes from the identity and not from a request parameter, so callers get only
  // their own requests.
  AnswerRequestList(c, models::FindRequestsNewestFirst(
                           store, models::Query().Where("organizer_id = ?", {c.identity->user_id})));
}

void GetMyFeaturedEvents(web::Context& c) {
  if (!c.identity) return c.Error(401, "User not authenticated");
  models::Query featured;
  // The flag alone decides which events are listed, while featured_until only orders them: one
  // ending on 30 June comes before one ending on 15 June.
  featured.Where("user_id = ? AND is_featured = ?", {c.identity->user_id, true}).Order("featured_until DESC");
  auto events = config::Store().Find<models::Event>(featured);
  if (!events.ok()) return c.Error(500, "Failed to fetch featured events");
  c.JSON(200, models::ToJson(*events));
}

void GetFeaturedRequests(web::Context& c) {
  models::Query q;
  // An empty status adds no condition, so requests of every status are listed. A given one is
  // bound as a parameter and never becomes part of the SQL text.
  if (std::string status = c.Query("status"); !status.empty()) q.Where("status = ?", {status});
  models::Store store = config::Store();
  AnswerRequestList(c, models::FindRequestsNewestFirst(store, q));
}

void ApproveFeaturedRequest(web::Context& c) {
  std::optional<std::uint32_t> id = web::ParseID(c.Param("id"));
  if (!id) return c.Error(400, "Invalid request ID");

  // The field has no required rule, so zero is the cost passed on when the body sets none.
  double cost_per_month = 0;
  if (auto unreadable = json::BindJson(c.Body(), {{"CostPerMonth", "cost_per_month", &cost_per_month, ""}})) {
    return c.Error(400, *unreadable);
  }

  models::FeaturedEventRequest request;
  models::Store store = config::Store();
  switch (models::ApproveRequest(store, *id, cost_per_month, request)) {
    case models::DecisionOutcome::RequestNotFound:
      return c.Error(404, "Request not found");
    case models::DecisionOutcome::Failed:
      return c.Error(500, "Failed to approve request");
    case models::DecisionOutcome::Decided:
      // The answer shows the request as it stands after the decision, since AnswerRequest reads it
      // again.
      return AnswerRequest(c, store, request);
  }
}

void RejectFeaturedRequest(web::Context& c) {
  std::optional<std::uint32_t> id = web::ParseID(c.Param("id"));
  if (!id) return c.Error(400, "Invalid request ID");

  // Starts empty and carries no required rule, so a rejection can go through without a reason.
  std::string reason;
  if (auto unreadable = json::BindJson(c.Body(), {{"Reason", "reason", &reason, ""}})) {
    return c.Error(400, *unreadable);
  }

  models::FeaturedEventRequest request;
  models::Store store = config::Store();
  switch (models::RejectRequest(store, *id, reason, request)) {
    case models::DecisionOutcome::RequestNotFound:
      return c.Error(404, "Request not found");
    case models::DecisionOutcome::Failed:
      return c.Error(500, "Failed to reject request");
    case models::DecisionOutcome::Decided:
      return AnswerRequest(c, store, request);
  }
}

void RemoveFeaturedStatus(web::Context& c) {
  std::optional<std::uint32_t> event_id = web::ParseID(c.Param("eventID"));
  if (!event_id) return c.Error(400, "Invalid event ID");

  models::Store store = config::Store();
  // Passing no value in the last argument is what takes the featuring away. The path names an
  // event here, not a request, and this handler does not itself change the event's requests.
  if (!models::SetEventFeatured(store, *event_id, std::nullopt).ok()) {
    return c.Error(500, "Failed to remove featured status");
  }
  c.Message(200, "Featured status removed successfully");
}

}  // namespace controllers
