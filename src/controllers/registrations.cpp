/*
 * Handles event registrations from both sides: users join, cancel and list what they joined, while
 * the event's owner lists and decides. The user's handlers insist on an identity and answer 401
 * without one; the owner's handlers pass an optional caller to the ownership checks in models
 * instead. Lists are read in two steps, first the registrations and then the event or user that
 * each one refers to, and a failure in either step fails the whole request.
 */
#include "controllers/registrations.h"

#include <string>
#include <vector>

#include "config/database.h"
#include "models/event_registration.h"
#include "models/json_form.h"
#include "models/registration_queries.h"
#include "models/statuses.h"
#include "util/zone_stamp.h"
#include "web/path_id.h"

namespace controllers {

namespace {

// One joined event: the registration with its event's details, members in
// their fixed order.
void WriteJoinedEvent(const models::EventRegistration& r, json::Writer& w) {
  // Reads r.Event, so the events must have been loaded into the registrations beforehand. Note
  // that "id" is the registration's id, while "event_id" is the event's.
  w.BeginObject();
  // The comma operator runs its left side first, so the key is written before its value.
  w.Key("id"), w.Uint(r.ID);
  w.Key("event_id"), w.Uint(r.EventID);
  w.Key("title"), w.String(r.Event.Title);
  w.Key("description"), w.String(r.Event.Description);
  w.Key("date"), w.String(r.Event.Date);
  w.Key("location"), w.String(r.Event.Location);
  w.Key("category"), w.String(r.Event.Category);
  w.Key("image_url"), w.String(r.Event.Image);
  w.Key("status"), w.String(r.Status);
  w.Key("joined_at"), w.String(util::FormatWithZoneName(r.CreatedAt));
  w.EndObject();
}

// Turns a missing login into nullopt instead of an error, leaving it to the ownership check to
// decide what an unknown caller gets.
std::optional<std::uint64_t> Caller(const web::Context& c) {
  return c.identity ? std::optional<std::uint64_t>(c.identity->user_id) : std::nullopt;
}

// Approving and rejecting: the event's owner sets the status of one of its
// registrations, whatever it was.
void updateRegistrationStatus(web::Context& c, const std::string& status) {
  // Both ids are parsed before the store is used, the event's first, so a request with two bad ids
  // is told about the event.
  auto event_id = web::ParseID(c.Param("id"));
  if (!event_id) return c.Error(400, "Invalid event ID");
  auto registration_id = web::ParseID(c.Param("regID"));
  if (!registration_id) return c.Error(400, "Invalid registration ID");

  models::EventRegistration registration;
  models::Store store = config::Store();
  // The caller, the event and the registration are checked inside this one call, so the handler
  // only translates the outcome. The registration is filled for the Decided case and is not read
  // in the others.
  switch (models::DecideRegistration(store, Caller(c), *event_id, *registration_id, status, registration)) {
    case models::RegistrationDecisionOutcome::EventNotFound:
      return c.Error(404, "Event not found");
    case models::RegistrationDecisionOutcome::NotOwner:
      return c.Error(403, "Only event organizer can approve/reject registrations");
    case models::RegistrationDecisionOutcome::RegistrationNotFound:
      return c.Error(404, "Registration not found");
    case models::RegistrationDecisionOutcome::Failed:
      return c.Error(500, "Failed to update registration");
    case models::RegistrationDecisionOutcome::Decided:
      return c.JSON(200, models::ToJson(registration));
  }
}

}  // namespace

void RegisterForEvent(web::Context& c) {
  if (!c.identity) return c.Error(401, "User not authenticated");
  auto event_id = web::ParseID(c.Param("id"));
  if (!event_id) return c.Error(400, "Invalid event ID");

  models::Store store = config::Store();
  models::EventRegistration registration;
  // The user id is taken from the identity, so callers can register only themselves. A second
  // registration for the same event comes back as AlreadyRegistered and is answered with 400.
  switch (models::RegisterOnce(store, c.identity->user_id, *event_id, registration)) {
    case models::RegisterOutcome::EventNotOpen:
      // One answer covers both an event that does not exist and one that is not open, so the
      // caller cannot tell them apart.
      return c.Error(404, "Event not found or not available for registration");
    case models::RegisterOutcome::AlreadyRegistered:
      return c.Error(400, "Already registered for this event");
    case models::RegisterOutcome::Failed:
      return c.Error(500, "Failed to register");
    case models::RegisterOutcome::Registered:
      return c.JSON(200, models::ToJson(registration));
  }
}

void CancelRegistration(web::Context& c) {
  if (!c.identity) return c.Error(401, "User not authenticated");
  auto event_id = web::ParseID(c.Param("id"));
  if (!event_id) return c.Error(400, "Invalid event ID");

  // The event is not read: a registration for an event that was since
  // unpublished or deleted can still be cancelled.
  models::Store store = config::Store();
  // Every outcome other than Cancelled is answered as not found.
  if (models::CancelRegistrations(store, c.identity->user_id, *event_id) != models::CancelOutcome::Cancelled) {
    return c.Error(404, "Registration not found");
  }
  c.Message(200, "Registration cancelled");
}

void GetUserJoinedEvents(web::Context& c) {
  if (!c.identity) return c.Error(401, "User not authenticated");
  models::Store store = config::Store();
  auto registrations =
      store.Find<models::EventRegistration>(models::Query().Where("user_id = ?", {c.identity->user_id}));
  if (!registrations.ok()) return c.Error(500, "Failed to fetch registrations");
  // Without registrations the answer is null, not an empty array, and the event load is skipped.
  if (registrations->empty()) return c.JSON(200, "null");
  // A deleted event is not loaded: its entry keeps empty texts.
  if (!store.Load(*registrations, &models::EventRegistration::EventID, &models::EventRegistration::Event).ok()) {
    return c.Error(500, "Failed to fetch registrations");
  }

  // Written by hand rather than with models::ToJson, because each entry merges a registration and
  // its event into one flat object.
  json::Writer w;
  w.BeginArray();
  for (const auto& r : *registrations) WriteJoinedEvent(r, w);
  w.EndArray();
  c.JSON(200, w.Take());
}

void GetEventRegistrations(web::Context& c) {
  auto event_id = web::ParseID(c.Param("id"));
  if (!event_id) return c.Error(400, "Invalid event ID");

  models::Store store = config::Store();
  // Ownership is settled before any registration is read, since the list carries the registered
  // users' details. Only the Owner case leaves the switch and goes on.
  switch (models::CheckEventOwner(store, *event_id, Caller(c))) {
    case models::OwnerCheck::EventNotFound:
      return c.Error(404, "Event not found");
    case models::OwnerCheck::NotOwner:
      return c.Error(403, "Only event organizer can view registrations");
    case models::OwnerCheck::Owner:
      break;
  }

  // The parsed id is widened to 64 bits for the query parameter; the braces would refuse a
  // conversion that could lose digits.
  auto registrations =
      store.Find<models::EventRegistration>(models::Query().Where("event_id = ?", {std::uint64_t{*event_id}}));
  if (!registrations.ok()) return c.Error(500, "Failed to fetch registrations");
  // Fills in the user of each registration for the output.
  if (!store.Load(*registrations, &models::EventRegistration::UserID, &models::EventRegistration::User).ok()) {
    return c.Error(500, "Failed to fetch registrations");
  }
  c.JSON(200, models::ToJson(*registrations));
}

// Approval and rejection differ only in the status they pass on, so checks and answers stay the
// same for both.
void ApproveRegistration(web::Context& c) { updateRegistrationStatus(c, models::registration_status::kApproved); }

void RejectRegistration(web::Context& c) { updateRegistrationStatus(c, models::registration_status::kRejected); }

}  // namespace controllers
