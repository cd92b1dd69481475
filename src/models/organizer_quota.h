#pragma once
#include "models/user.h"

namespace models {

struct OrganizerQuota : Model {
  std::uint64_t UserID = 0;  // the organizer
  models::User User;         // loaded through UserID
  std::int64_t MonthlyLimit = 0;
  std::int64_t EventsCreatedThisMonth = 0;
  util::Time MonthResetDate;  // start of the current period

  static const Table<OrganizerQuota>& Describe();
};

}  // namespace models
