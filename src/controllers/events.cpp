#include "controllers/events.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "config/database.h"
#include "json/writer.h"
#include "models/event.h"
#include "models/event_queries.h"
#include "models/json_form.h"
#include "models/record_body.h"
#include "models/role.h"
#include "models/user.h"

namespace controllers {

namespace {

// Reads the body as an event and copies the fields a client may set onto
// target; everything else the body carries (id, times, owner, featuring) is
// read, so a wrong type there still fails, and then dropped. A text longer
// than its column takes is refused. Returns the reading error.
std::optional<std::string> ReadEditableFields(const std::string& body, models::Event& target) {
  models::Event input;
  if (auto invalid = json::BindAndValidate(body, "Event", models::BodyFieldsOf(input))) return invalid;
  models::CopyEditableFields(input, target);
  return std::nullopt;
}

// One registration of an organizer's event, keys in byte order.
json::Object RegistrationSummary(const models::EventRegistration& r) {
  return json::Object()
      .Set("id", r.ID)
      .Set("joined_at", r.CreatedAt)
      .Set("status", r.Status)
      .Set("user_email", r.User.Email)
      .Set("user_id", r.UserID)
      .Set("user_name", r.User.Name);
}

using RegistrationsByEvent = std::unordered_map<std::uint64_t, std::vector<const models::EventRegistration*>>;

// An event with its registrations, members in their fixed order.
void WriteEventWithRegistrations(const models::Event& e, const RegistrationsByEvent& registrations, json::Writer& w) {
  w.BeginObject();
  w.Key("id"), w.Uint(e.ID);
  w.Key("title"), w.String(e.Title);
  w.Key("description"), w.String(e.Description);
  w.Key("date"), w.String(e.Date);
  w.Key("location"), w.String(e.Location);
  w.Key("status"), w.String(e.Status);
  w.Key("registrations");
  w.BeginArray();
  if (auto found = registrations.find(e.ID); found != registrations.end())
    for (const auto* r : found->second) w.Raw(RegistrationSummary(*r).Render());
  w.EndArray();
  w.EndObject();
}

}  // namespace

void GetEvents(web::Context& c) {
  models::Query q;
  if (std::string category = c.Query("category"); !category.empty()) q.Where("category = ?", {category});
  if (std::string status = c.Query("status"); !status.empty()) q.Where("status = ?", {status});

  auto events = config::Store().Find<models::Event>(q);
  if (!events.ok()) return c.Error(500, "Failed to fetch events");
  c.JSON(200, models::ToJson(*events));
}

void GetEvent(web::Context& c) {
  auto event = config::Store().FirstByKey<models::Event>(c.Param("id"));
  if (!event.ok()) return c.Error(404, "Event not found");
  c.JSON(200, models::ToJson(*event));
}

void CreateEvent(web::Context& c) {
  if (!c.identity) return c.Error(401, "User not authenticated");
  models::Event event;
  std::optional<std::string> invalid = ReadEditableFields(c.Body(), event);
  event.UserID = c.identity->user_id;

  // The account and quota checks answer before a body that did not read.
  models::Store store = config::Store();
  const models::EventCreation created = models::CreateEventWithinQuota(store, event, c.identity->role, !invalid);
  switch (created.outcome) {
    case models::EventCreation::Outcome::UserNotFound:
      return c.Error(404, "User not found");
    case models::EventCreation::Outcome::NotApproved:
      return c.Error(403, "Organizer account not approved");
    case models::EventCreation::Outcome::QuotaExceeded:
      return c.JSON(429, json::Object()
                             .Set("error", "Monthly event quota exceeded")
                             .Set("quota", created.limit)
                             .Set("used", created.used)
                             .Render());
    case models::EventCreation::Outcome::NotWritten:
      return c.Error(400, *invalid);
    case models::EventCreation::Outcome::Failed:
      return c.Error(500, "Failed to create event");
    case models::EventCreation::Outcome::Created:
      return c.JSON(200, models::ToJson(event));
  }
}

void UpdateEvent(web::Context& c) {
  // A missing event answers 404, and another organizer's 403, whatever the
  // body holds. Every editable field is replaced: what the body leaves out
  // is emptied.
  models::Event fields;
  std::optional<std::string> invalid = ReadEditableFields(c.Body(), fields);
  std::optional<std::uint64_t> organizer;
  if (c.identity && c.identity->role == models::role::kOrganizer) organizer = c.identity->user_id;

  models::Event event;
  models::Store store = config::Store();
  switch (models::EditEvent(store, c.Param("id"), organizer, invalid ? std::nullopt : std::optional(fields), event)) {
    case models::EventEditOutcome::NotFound:
      return c.Error(404, "Event not found");
    case models::EventEditOutcome::NotOwner:
      return c.Error(403, "Insufficient permissions");
    case models::EventEditOutcome::NotWritten:
      return c.Error(400, *invalid);
    case models::EventEditOutcome::Failed:
      return c.Error(500, "Failed to update event");
    case models::EventEditOutcome::Written:
      return c.JSON(200, models::ToJson(event));
  }
}

void DeleteEvent(web::Context& c) {
  // Deleting an event that is already gone is not an error; its
  // registrations and featuring requests stay as they are.
  auto deleted = config::Store().DeleteByKey<models::Event>(c.Param("id"));
  if (!deleted.ok()) return c.Error(404, "Event not found");
  c.Message(200, "Event deleted successfully");
}

void DashboardStats(web::Context& c) {
  auto totals = models::CountEvents(*config::DB);
  if (!totals.ok()) return c.Error(500, "Failed to fetch dashboard statistics");
  c.JSON(200, json::Object()
                  .Set("cancelled_events", totals->cancelled)
                  .Set("draft_events", totals->draft)
                  .Set("published_events", totals->published)
                  .Set("total_attendees", totals->attendees)
                  .Set("total_events", totals->total)
                  .Render());
}

void GetOrganizerEvents(web::Context& c) {
  if (!c.identity) return c.Error(401, "User not authenticated");
  models::Store store = config::Store();
  auto events = store.Find<models::Event>(models::Query().Where("user_id = ?", {c.identity->user_id}));
  if (!events.ok()) return c.Error(500, "Failed to fetch events");
  if (events->empty()) return c.JSON(200, "null");

  std::vector<std::uint64_t> ids;
  for (const auto& e : *events) ids.push_back(e.ID);
  auto registrations = models::RegistrationsWithUsers(store, ids);
  if (!registrations.ok()) return c.Error(500, "Failed to fetch registrations");

  RegistrationsByEvent by_event;
  for (const auto& r : *registrations) by_event[r.EventID].push_back(&r);

  json::Writer w;
  w.BeginArray();
  for (const auto& e : *events) WriteEventWithRegistrations(e, by_event, w);
  w.EndArray();
  c.JSON(200, w.Take());
}

}  // namespace controllers
