#pragma once
// Reads and writes of featuring requests that more than one handler uses.
#include <cstdint>
#include <string>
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

enum class FeatureRequestOutcome { Requested, EventNotFound, NotOwner, AlreadyPending, Failed };

// Inserts a pending request by the caller for their own event, filling
// request. The event's row stays locked from the pending check to the
// insert, so two requests at once leave one pending request.
FeatureRequestOutcome RequestFeaturing(Store& store, std::uint64_t event_id, std::uint64_t caller,
                                       FeaturedEventRequest& request);

enum class DecisionOutcome { Decided, RequestNotFound, Failed };

// The two decisions on a request, whatever its status. Each locks the
// request's row first and writes only the columns it decides, so decisions
// on one request take effect one after the other and the later one sees the
// earlier one's result. request is the request as decided.

// Approves for one calendar month from now at the given cost, and features
// the event until the same end, in one transaction: either both change or
// neither. A missing event changes nothing and does not stop the approval.
DecisionOutcome ApproveRequest(Store& store, std::uint64_t id, double cost_per_month, FeaturedEventRequest& request);

// Rejects with the reason; the approval's fields and the event stay as
// they are.
DecisionOutcome RejectRequest(Store& store, std::uint64_t id, const std::string& reason,
                              FeaturedEventRequest& request);

}  // namespace models
