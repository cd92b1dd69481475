#pragma once
// Reads over events that are more than one record-store operation.
#include <cstdint>
#include <vector>

#include "models/event.h"
#include "models/event_registration.h"
#include "models/store.h"

namespace models {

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

// The live registrations of the given events, each with its user loaded,
// in the order they were made.
StoreResult<std::vector<EventRegistration>> RegistrationsWithUsers(Store& store, const std::vector<std::uint64_t>& event_ids);

}  // namespace models
