#pragma once
#include "models/event.h"
#include "models/user.h"

namespace models {

struct EventRegistration : Model {
  std::uint64_t UserID = 0;
  std::uint64_t EventID = 0;
  std::string Status;
  models::User User;    // loaded through UserID
  models::Event Event;  // loaded through EventID

  static const Table<EventRegistration>& Describe();
};

}  // namespace models
