#pragma once
// Reads over events that are more than one record-store operation.
#include <cstdint>
#include <vector>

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

// The live registrations of the given events, each with its user loaded,
// in the order they were made.
StoreResult<std::vector<EventRegistration>> RegistrationsWithUsers(Store& store, const std::vector<std::uint64_t>& event_ids);

}  // namespace models
