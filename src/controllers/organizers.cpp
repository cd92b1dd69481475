/*
 * Serves the administrators' organizer pages: a filtered list, one profile, one organizer's events
 * and the status decision. The list and the profile combine a user with an event count and the
 * newest quota record, but each has its own fallback when a quota is missing. Path ids are parsed
 * before the store is used, and the status change itself is left to models::DecideOrganizerStatus,
 * whose outcome is mapped to an HTTP answer.
 */
#include "controllers/organizers.h"

#include "config/database.h"
#include "controllers/organizer_response.h"
#include "models/json_form.h"
#include "models/organizer_queries.h"
#include "models/quota_queries.h"
#include "models/records.h"
#include "models/role.h"
#include "json/binding.h"
#include "web/path_id.h"

namespace controllers {

namespace {

// Shared by the count, the profile and the event list, so all three select events by the same
// condition.
models::Query EventsOf(std::uint64_t user_id) { return models::Query().Where("user_id = ?", {user_id}); }

// The organizers in the list, newest accounts first; a failed read lists none.
std::vector<models::User> ListedOrganizers(models::Store& store, const std::string& status,
                                           const std::string& search) {
  // The role condition is set first and unconditionally; the filters only narrow it, and an empty
  // filter adds nothing.
  models::Query q;
  q.Where("role = ?", {models::role::kOrganizer});
  if (!status.empty()) q.Where("organizer_status = ?", {status});
  if (!search.empty()) {
    // The search text may stand anywhere in a column: "ann" becomes "%ann%" and matches "Joanna".
    // A % or _ typed by the caller keeps its LIKE meaning. The pattern is bound three times, once
    // for each placeholder.
    std::string pattern = "%" + search + "%";
    q.Where("name LIKE ? OR email LIKE ? OR business_name LIKE ?", {pattern, pattern, pattern});
  }
  q.Order("created_at DESC");
  auto users = store.Find<models::User>(q);
  return users.ok() ? std::move(*users) : std::vector<models::User>{};
}

// The list's figures: failed reads count nothing, and an organizer without a
// quota record shows the default limit.
OrganizerResponse WithFigures(models::Store& store, const models::User& user) {
  // Runs once per listed organizer, so a list of ten costs ten counts and ten quota lookups on top
  // of the list read.
  OrganizerResponse r = OrganizerResponseFor(user);
  auto count = store.Count<models::Event>(EventsOf(user.ID));
  r.EventCount = count.ok() ? *count : 0;
  auto quota = models::FindNewestQuota(store, user.ID);
  r.MonthlyQuota = quota.ok() ? quota->MonthlyLimit : models::kDefaultMonthlyLimit;
  r.EventsThisMonth = quota.ok() ? quota->EventsCreatedThisMonth : 0;
  return r;
}

// The profile shows zeros, not the list's defaults, for a missing quota.
std::string ProfileJson(const models::User& user, const models::StoreResult<std::vector<models::Event>>& events,
                        const models::StoreResult<models::OrganizerQuota>& quota) {
  // A default record stands in for a failed lookup, so the members below can be read without
  // asking again whether it succeeded.
  models::OrganizerQuota figures = quota.ok() ? *quota : models::OrganizerQuota{};
  json::Object profile;
  profile.Set("id", user.ID)
      .Set("name", user.Name)
      .Set("email", user.Email)
      .Set("role", user.Role)
      .Set("organizer_status", user.OrganizerStatus.value_or(""))
      .Set("business_name", user.BusinessName)
      .Set("business_email", user.BusinessEmail)
      .Set("tax_id", user.TaxID)
      .Set("business_doc_url", user.BusinessDocURL)
      .Set("suspension_reason", user.SuspensionReason)
      .Set("created_at", user.CreatedAt)
      .Set("event_count", static_cast<std::int64_t>(events.ok() ? events->size() : 0))
      .SetRaw("events", events.ok() ? models::ToJson(*events) : "null")
      .Set("monthly_quota", figures.MonthlyLimit)
      .Set("events_this_month", figures.EventsCreatedThisMonth)
      .Set("month_reset_date", figures.MonthResetDate);
  // The two optional times are set after the chain because each needs a choice between a value and
  // null. Both keys are present either way, at the end of the object.
  if (user.ApprovedAt) profile.Set("approved_at", *user.ApprovedAt);
  else profile.SetNull("approved_at");
  if (user.SuspendedAt) profile.Set("suspended_at", *user.SuspendedAt);
  else profile.SetNull("suspended_at");
  // After a failed event read the profile is still complete: event_count is 0 and events is null,
  // whereas a successful read passes its list through models::ToJson.
  return profile.Render();
}

}  // namespace

void GetOrganizers(web::Context& c) {
  models::Store store = config::Store();
  std::vector<models::User> users = ListedOrganizers(store, c.Query("status"), c.Query("search"));
  // An empty list is answered as null, not as an empty array. A failed read ends here too, since
  // ListedOrganizers turns it into an empty list.
  if (users.empty()) return c.JSON(200, "null");

  json::Writer w;
  w.BeginArray();
  // The figures are fetched while the array is being built; the answer is sent only once the
  // writer is complete.
  for (const models::User& user : users) WriteJson(WithFigures(store, user), w);
  w.EndArray();
  c.JSON(200, w.Take());
}

void GetOrganizerDetails(web::Context& c) {
  std::optional<std::uint32_t> id = web::ParseID(c.Param("id"));
  if (!id) return c.Error(400, "Invalid organizer ID");

  models::Store store = config::Store();
  auto user = store.FirstById<models::User>(*id);
  // Any failed lookup is answered as not found.
  if (!user.ok()) return c.Error(404, "Organizer not found");

  // Neither result is checked here: ProfileJson takes them as they are and fills in for a failed
  // one, so only the user itself is needed for a 200.
  auto events = store.Find<models::Event>(EventsOf(user->ID));
  auto quota = models::FindNewestQuota(store, user->ID);
  c.JSON(200, ProfileJson(*user, events, quota));
}

void UpdateOrganizerStatus(web::Context& c) {
  std::optional<std::uint32_t> id = web::ParseID(c.Param("id"));
  if (!id) return c.Error(400, "Invalid organizer ID");

  std::string status, reason;
  // Only the status is required; without a reason in the body the decision gets an empty text.
  if (auto invalid = json::BindAndValidate(c.Body(), "", {{"Status", "status", &status, "required"},
                                                         {"Reason", "reason", &reason, ""}})) {
    return c.Error(400, *invalid);
  }
  // The binding checks only that a status is there. Whether it is a known one is decided here,
  // before anything is written.
  if (!models::IsOrganizerStatus(status)) return c.Error(400, "Invalid status");

  // Filled by the decision and read only in the Decided case.
  models::User user;
  models::Store store = config::Store();
  switch (models::DecideOrganizerStatus(store, *id, status, reason, util::Time::Now(), user)) {
    case models::StatusDecisionOutcome::UserNotFound:
      return c.Error(404, "Organizer not found");
    case models::StatusDecisionOutcome::QuotaFailed:
      return c.Error(500, "Failed to create quota");
    case models::StatusDecisionOutcome::Failed:
      return c.Error(500, "Failed to update organizer status");
    case models::StatusDecisionOutcome::Decided:
      return c.JSON(200, models::ToJson(user));
  }
}

void GetOrganizerEventsList(web::Context& c) {
  std::optional<std::uint32_t> id = web::ParseID(c.Param("id"));
  if (!id) return c.Error(400, "Invalid organizer ID");

  // The organizer is not looked up first, so an unknown id is not a 404 here.
  auto events = config::Store().Find<models::Event>(EventsOf(*id));
  if (!events.ok()) return c.Error(500, "Failed to fetch events");
  c.JSON(200, models::ToJson(*events));
}

}  // namespace controllers
