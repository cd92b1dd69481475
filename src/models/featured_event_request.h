#pragma once
#include "models/event.h"
#include "models/user.h"

namespace models {

struct FeaturedEventRequest : Model {
  std::uint64_t EventID = 0;
  std::uint64_t OrganizerID = 0;  // the requesting user
  models::Event Event;            // loaded through EventID
  models::User Organizer;         // loaded through OrganizerID
  std::string Status;
  util::Time RequestedAt;
  std::optional<util::Time> ApprovedAt;
  std::string RejectionReason;
  double CostPerMonth = 0;
  std::optional<util::Time> FeaturedUntil;

  static const Table<FeaturedEventRequest>& Describe();
};

}  // namespace models
