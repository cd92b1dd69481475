#include "models/featured_queries.h"

namespace models {

StoreResult<bool> LoadRequestMembers(Store& store, std::vector<FeaturedEventRequest>& requests) {
  auto events = store.Load(requests, &FeaturedEventRequest::EventID, &FeaturedEventRequest::Event);
  if (!events.ok()) return events;
  return store.Load(requests, &FeaturedEventRequest::OrganizerID, &FeaturedEventRequest::Organizer);
}

StoreResult<std::vector<FeaturedEventRequest>> FindRequestsNewestFirst(Store& store, Query q) {
  auto requests = store.Find<FeaturedEventRequest>(q.Order("requested_at DESC"));
  if (!requests.ok()) return requests;
  if (auto loaded = LoadRequestMembers(store, *requests); !loaded.ok()) return loaded.error();
  return requests;
}

StoreResult<FeaturedEventRequest> FindRequestWithMembers(Store& store, std::uint64_t id) {
  auto request = store.FirstById<FeaturedEventRequest>(id);
  if (!request.ok()) return request;
  std::vector<FeaturedEventRequest> one{std::move(*request)};
  LoadRequestMembers(store, one);
  return std::move(one.front());
}

StoreResult<bool> HasPendingRequest(Store& store, std::uint64_t event_id) {
  auto pending = store.First<FeaturedEventRequest>(
      Query().Where("event_id = ? AND status = ?", {event_id, "pending"}));
  if (pending.ok()) return true;
  if (pending.error().NotFound()) return false;
  return pending.error();
}

StoreResult<std::uint64_t> SetEventFeatured(Store& store, std::uint64_t event_id,
                                            const std::optional<util::Time>& until) {
  db::Value end = until ? db::Value(*until) : db::Value();
  return store.Update<Event>({}, {{"is_featured", until.has_value(), ""}, {"featured_until", end, ""}}, event_id);
}

}  // namespace models
