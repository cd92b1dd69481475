/*
 * Copies a user's account fields into an OrganizerResponse and writes that as one JSON object. The
 * copy leaves the three counters at zero, so a caller that wants real figures sets them between
 * the two steps.
 */
#include "controllers/organizer_response.h"

namespace controllers {

namespace {

// Writes null for an absent time, so that the key written just before it still gets a value.
void OptionalTime(json::Writer& w, const std::optional<util::Time>& t) {
  if (t) w.Time(*t);
  else w.Null();
}

}  // namespace

OrganizerResponse OrganizerResponseFor(const models::User& user) {
  OrganizerResponse r;
  r.ID = user.ID;
  r.Name = user.Name;
  r.Email = user.Email;
  r.BusinessName = user.BusinessName;
  r.BusinessEmail = user.BusinessEmail;
  r.OrganizerStatus = user.OrganizerStatus.value_or("");
  r.ApprovedAt = user.ApprovedAt;
  r.SuspendedAt = user.SuspendedAt;
  r.CreatedAt = user.CreatedAt;
  return r;
}

// Each key needs exactly one value right after it, and the call order is the member order.
void WriteJson(const OrganizerResponse& r, json::Writer& w) {
  w.BeginObject();
  w.Key("id"); w.Uint(r.ID);
  w.Key("name"); w.String(r.Name);
  w.Key("email"); w.String(r.Email);
  w.Key("business_name"); w.String(r.BusinessName);
  w.Key("business_email"); w.String(r.BusinessEmail);
  w.Key("organizer_status"); w.String(r.OrganizerStatus);
  w.Key("approved_at"); OptionalTime(w, r.ApprovedAt);
  w.Key("suspended_at"); OptionalTime(w, r.SuspendedAt);
  w.Key("created_at"); w.Time(r.CreatedAt);
  w.Key("event_count"); w.Int(r.EventCount);
  w.Key("monthly_quota"); w.Int(r.MonthlyQuota);
  w.Key("events_this_month"); w.Int(r.EventsThisMonth);
  w.EndObject();
}

}  // namespace controllers
