/*
 * Maps events to their table, which is built once on first use and shared afterwards.
 */
#include "models/event.h"

namespace models {

// Column names are repeated elsewhere: EditEvent lists the editable ones and CountEvents names
// several in its SQL, so a rename must reach both. A new field that clients may edit also has to
// join CopyEditableFields. The featuring columns are left out of those lists on purpose of keeping
// their values through an edit.
const Table<Event>& Event::Describe() {
  static const Table<Event> table = TableBuilder<Event>("events")
      .StandardHeader()
      .Col("user_id", "user_id", "bigint unsigned", &Event::UserID, kNotNull)
      .Col("title", "title", "longtext", &Event::Title)
      .Col("description", "description", "longtext", &Event::Description)
      .Col("category", "category", "longtext", &Event::Category)
      .Col("image", "image", "longtext", &Event::Image)
      .Col("date", "date", "longtext", &Event::Date)
      .Col("end_date", "end_date", "longtext", &Event::EndDate)
      .Col("location", "location", "longtext", &Event::Location)
      .Col("venue_details", "venue_details", "longtext", &Event::VenueDetails)
      .Col("agenda", "agenda", "longtext", &Event::Agenda)
      .Col("attendees", "attendees", "bigint", &Event::Attendees)
      .Col("status", "status", "varchar(191)", &Event::Status, kNone, "'draft'")
      .Col("is_recurring", "is_recurring", "boolean", &Event::IsRecurring, kNone, "false")
      .Col("recurrence_pattern", "recurrence_pattern", "longtext", &Event::RecurrencePattern)
      .Col("is_featured", "is_featured", "boolean", &Event::IsFeatured, kNone, "false")
      .Col("featured_until", "featured_until", "datetime(3)", &Event::FeaturedUntil)
      .Build();
  return table;
}

}  // namespace models
