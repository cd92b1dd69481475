/*
 * Maps registrations, each tying one user to one event, to a table built once on first use.
 */
#include "models/event_registration.h"

#include "models/json_form.h"

namespace models {

// Both records are written to JSON from members, not columns. RegistrationsWithUsers loads only
// the user, so the event member keeps its defaults there.
const Table<EventRegistration>& EventRegistration::Describe() {
  using R = EventRegistration;
  static const Table<R> table = TableBuilder<R>("event_registrations")
      .StandardHeader()
      .Col("user_id", "user_id", "bigint unsigned", &R::UserID, kNotNull)
      .Col("event_id", "event_id", "bigint unsigned", &R::EventID, kNotNull)
      .Col("status", "status", "varchar(191)", &R::Status, kNone, "'pending'")
      .Assoc("user", [](const R& r, json::Writer& w) { WriteJson(r.User, w); })
      .Assoc("event", [](const R& r, json::Writer& w) { WriteJson(r.Event, w); })
      .ForeignKey("fk_event_registrations_user", "user_id", "users")
      .ForeignKey("fk_event_registrations_event", "event_id", "events")
      .Build();
  return table;
}

}  // namespace models
