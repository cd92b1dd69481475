#pragma once
// One element of the organizer list, written with its members in this order.
#include <cstdint>
#include <optional>
#include <string>

#include "json/writer.h"
#include "models/user.h"

namespace controllers {

struct OrganizerResponse {
  std::uint64_t ID = 0;
  std::string Name;
  std::string Email;
  std::string BusinessName;
  std::string BusinessEmail;
  std::string OrganizerStatus;  // "" while no status was ever set
  std::optional<util::Time> ApprovedAt;
  std::optional<util::Time> SuspendedAt;
  util::Time CreatedAt;
  std::int64_t EventCount = 0;
  std::int64_t MonthlyQuota = 0;
  std::int64_t EventsThisMonth = 0;
};

OrganizerResponse OrganizerResponseFor(const models::User& user);
void WriteJson(const OrganizerResponse& r, json::Writer& w);

}  // namespace controllers
