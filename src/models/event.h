#pragma once
#include "models/table_builder.h"

namespace models {

struct Event : Model {
  std::uint64_t UserID = 0;  // the owner
  std::string Title;
  std::string Description;
  std::string Category;  // a category name, not a key
  std::string Image;
  std::string Date;      // free text, as the client wrote it
  std::string EndDate;
  std::string Location;
  std::string VenueDetails;
  std::string Agenda;
  std::int64_t Attendees = 0;
  std::string Status;
  bool IsRecurring = false;
  std::string RecurrencePattern;
  bool IsFeatured = false;
  std::optional<util::Time> FeaturedUntil;

  static const Table<Event>& Describe();
};

}  // namespace models
