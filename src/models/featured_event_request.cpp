/*
 * Maps requests to feature an event to a table built once on first use, with the event and the
 * requesting user as associations.
 */
#include "models/featured_event_request.h"

#include "models/json_form.h"

namespace models {

// The foreign keys check that the event and the user exist, but not that the user owns the event.
// Approval time and end of featuring are optional members, so a request can be stored without
// them. The featured_until here is separate from the events column of that name; writing one does
// not change the other.
const Table<FeaturedEventRequest>& FeaturedEventRequest::Describe() {
  using R = FeaturedEventRequest;
  static const Table<R> table = TableBuilder<R>("featured_event_requests")
      .StandardHeader()
      .Col("event_id", "event_id", "bigint unsigned", &R::EventID, kNotNull)
      .Col("organizer_id", "organizer_id", "bigint unsigned", &R::OrganizerID, kNotNull)
      .Assoc("event", [](const R& r, json::Writer& w) { WriteJson(r.Event, w); })
      .Assoc("organizer", [](const R& r, json::Writer& w) { WriteJson(r.Organizer, w); })
      .Col("status", "status", "varchar(191)", &R::Status, kNone, "'pending'")
      .Col("requested_at", "requested_at", "datetime(3)", &R::RequestedAt)
      .Col("approved_at", "approved_at", "datetime(3)", &R::ApprovedAt)
      .Col("rejection_reason", "rejection_reason", "longtext", &R::RejectionReason)
      .Col("cost_per_month", "cost_per_month", "double", &R::CostPerMonth, kNone, "0")
      .Col("featured_until", "featured_until", "datetime(3)", &R::FeaturedUntil)
      .ForeignKey("fk_featured_event_requests_event", "event_id", "events")
      .ForeignKey("fk_featured_event_requests_organizer", "organizer_id", "users")
      .Build();
  return table;
}

}  // namespace models
