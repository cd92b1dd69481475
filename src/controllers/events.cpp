#include "controllers/events.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "config/database.h"
#include "json/writer.h"
#include "models/event.h"
#include "models/event_queries.h"
#include "models/json_form.h"
#include "models/quota_queries.h"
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
  target.Title = std::move(input.Title);
  target.Description = std::move(input.Description);
  target.Category = std::move(input.Category);
  target.Image = std::move(input.Image);
  target.Date = std::move(input.Date);
  target.EndDate = std::move(input.EndDate);
  target.Location = std::move(input.Location);
  target.VenueDetails = std::move(input.VenueDetails);
  target.Agenda = std::move(input.Agenda);
  target.Attendees = input.Attendees;
  target.Status = std::move(input.Status);
  target.IsRecurring = input.IsRecurring;
  target.RecurrencePattern = std::move(input.RecurrencePattern);
  return std::nullopt;
}

// The columns of the fields that ReadEditableFields copies.
const std::initializer_list<std::string_view> kEditableColumns = {
    "title",         "description", "category",  "image",  "date",         "end_date",          "location",
    "venue_details", "agenda",      "attendees", "status", "is_recurring", "recurrence_pattern"};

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
  models::Store store = config::Store();
  models::Event event;
  std::optional<std::string> invalid = ReadEditableFields(c.Body(), event);
  if (event.Status.empty()) event.Status = "draft";
  event.UserID = c.identity->user_id;

  // Most creations by a caller signed in as anything but an organizer are an
  // administrator's: the insert itself checks that the stored account exists
  // and is not an organizer's, so such a creation is one statement. When it
  // inserts nothing, the checks below decide, one by one.
  if (!invalid && c.identity->role != models::role::kOrganizer) {
    auto created = models::CreateUnlessOrganizer(store, event);
    if (!created.ok()) return c.Error(500, "Failed to create event");
    if (*created == 1) return c.JSON(200, models::ToJson(event));
  }

  auto user = store.FirstById<models::User>(c.identity->user_id);
  if (!user.ok()) return c.Error(404, "User not found");

  // The stored role decides: an organizer needs an approved account and
  // quota; an administrator (or a former organizer) needs neither.
  const bool organizer = user->Role == models::role::kOrganizer;
  if (organizer && user->OrganizerStatus != models::organizer_status::kApproved) {
    return c.Error(403, "Organizer account not approved");
  }

  // For an organizer, the gate, the insert and the count are one unit: the
  // quota row stays locked until it ends, so simultaneous creations by one
  // organizer pass the gate one at a time and never overrun the limit.
  // Anyone else's creation is the insert alone. A run that a lock conflict
  // ended starts again from the fields as read.
  std::optional<models::OrganizerQuota> full;
  const models::Event fields = event;
  auto create = [&](models::Store& tx) {
    full.reset();
    event = fields;
    if (organizer) {
      // A failed read fails the creation: admitting it without the lock
      // could take the count past the limit.
      auto quota = models::LockQuota(tx, user->ID);
      if (!quota.ok()) return false;
      if (*quota && models::QuotaReached(**quota)) {
        full = **quota;
        return false;
      }
    }
    if (invalid) return false;
    if (!tx.Create(event).ok()) return false;
    // Counted in the database, on every quota record of the organizer; an
    // event whose count cannot be written is not stored either.
    if (organizer && !models::ConsumeQuota(tx, user->ID).ok()) return false;
    return true;
  };
  models::StoreResult<bool> stored = organizer ? store.Transaction(create) : models::StoreResult<bool>(create(store));
  if (full) {
    return c.JSON(429, json::Object()
                           .Set("error", "Monthly event quota exceeded")
                           .Set("quota", full->MonthlyLimit)
                           .Set("used", full->EventsCreatedThisMonth)
                           .Render());
  }
  if (invalid) return c.Error(400, *invalid);
  if (!stored.ok() || !*stored) return c.Error(500, "Failed to create event");

  c.JSON(200, models::ToJson(event));
}

void UpdateEvent(web::Context& c) {
  models::Store store = config::Store();
  auto event = store.FirstByKey<models::Event>(c.Param("id"));
  if (!event.ok()) return c.Error(404, "Event not found");

  if (c.identity && c.identity->role == "organizer" && event->UserID != c.identity->user_id) {
    return c.Error(403, "Insufficient permissions");
  }

  // Every editable field is replaced: what the body leaves out is emptied.
  // Only those columns are written, so featuring decided meanwhile stays.
  if (auto invalid = ReadEditableFields(c.Body(), *event)) return c.Error(400, *invalid);

  if (auto saved = store.SaveColumns(*event, kEditableColumns); !saved.ok()) {
    if (saved.error().NotFound()) return c.Error(404, "Event not found");
    return c.Error(500, "Failed to update event");
  }
  c.JSON(200, models::ToJson(*event));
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
