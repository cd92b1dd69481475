#pragma once
// Reads and writes of featuring requests that more than one handler uses.
#include <cstdint>
#include <vector>

#include "models/featured_event_request.h"
#include "models/store.h"

namespace models {

// Loads the "event" and "organizer" members of the requests.
StoreResult<bool> LoadRequestMembers(Store& store, std::vector<FeaturedEventRequest>& requests);

// The requests under the query, newest request first, with both members.
StoreResult<std::vector<FeaturedEventRequest>> FindRequestsNewestFirst(Store& store, Query q);

// The request with both members loaded; a failed member load leaves the
// member empty.
StoreResult<FeaturedEventRequest> FindRequestWithMembers(Store& store, std::uint64_t id);

// Whether the event has a pending request.
StoreResult<bool> HasPendingRequest(Store& store, std::uint64_t event_id);

// Sets the event's featured state (soft-deleted events are left alone).
StoreResult<std::uint64_t> SetEventFeatured(Store& store, std::uint64_t event_id,
                                            const std::optional<util::Time>& until);

}  // namespace models
