#pragma once
// Reads over events that are more than one record-store operation.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "models/event.h"
#include "models/event_registration.h"
#include "models/store.h"

namespace models {

// The events open to registration and to the public catalogue.
Query Published();

// Live events by status, over all owners.
struct EventTotals {
  std::int64_t total = 0;
  std::int64_t published = 0;
  std::int64_t draft = 0;
  std::int64_t cancelled = 0;
  std::int64_t attendees = 0;  // the sum of their attendee figures
};
StoreResult<EventTotals> CountEvents(db::Pool& pool);

// Inserts the event in one statement, only while its owner (UserID) has a
// live account that is not an organizer's: the rows inserted, 0 when the
// account is gone or is an organizer's.
StoreResult<std::uint64_t> CreateUnlessOrganizer(Store& store, Event& event);

// What an event creation came to; the quota's figures when it refused.
struct EventCreation {
  enum class Outcome { Created, NotWritten, UserNotFound, NotApproved, QuotaExceeded, Failed };
  Outcome outcome = Outcome::Failed;
  std::int64_t limit = 0;  // the quota's monthly limit, for QuotaExceeded
  std::int64_t used = 0;   // and the events it counted
};

// Creates the event for its owner (event.UserID), who signed in with the
// role signed_in_role; an event without a status starts as a draft. The
// owner's stored account decides, not the role signed in with: an organizer
// needs an approved account and room in the quota, anyone else neither. For
// an organizer the gate, the insert and the count are one transaction with
// the quota row locked, so simultaneous creations pass the gate one at a
// time and never overrun the limit; an event whose count cannot be written
// is not stored either. With write false (the fields did not read) the same
// checks run and nothing is written: NotWritten when none of them refused,
// a failed read included.
EventCreation CreateEventWithinQuota(Store& store, Event& event, std::string_view signed_in_role, bool write);

// Copies the fields a client may set (title, description, category, image,
// dates, location, venue details, agenda, attendees, status, recurrence)
// from one event onto another; the rest (id, times, owner, featuring) stays.
void CopyEditableFields(const Event& from, Event& to);

enum class EventEditOutcome { Written, NotFound, NotOwner, NotWritten, Failed };

// Replaces the editable fields of the live event whose key is the path text
// with those of fields, what they leave empty included, filling event with
// it as written. An organizer (organizer: their id) edits only their own
// events; anyone else (none) any. Only those columns are written, so
// featuring decided meanwhile stays. With no fields (they did not read),
// only the lookup and the owner check run: NotFound, NotOwner, or else
// NotWritten.
EventEditOutcome EditEvent(Store& store, std::string_view key, std::optional<std::uint64_t> organizer,
                           const std::optional<Event>& fields, Event& event);

// The live registrations of the given events, each with its user loaded,
// in the order they were made.
StoreResult<std::vector<EventRegistration>> RegistrationsWithUsers(Store& store, const std::vector<std::uint64_t>& event_ids);

}  // namespace models
