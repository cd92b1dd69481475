#include "models/event_queries.h"

#include <algorithm>

#include "models/quota_queries.h"
#include "models/role.h"
#include "models/statuses.h"
#include "models/user.h"

namespace models {

namespace {

std::int64_t Integer(const db::Value& v) {
  if (const auto* n = v.As<std::int64_t>()) return *n;
  if (const auto* n = v.As<std::uint64_t>()) return static_cast<std::int64_t>(*n);
  return 0;
}

}  // namespace

StoreResult<std::uint64_t> CreateUnlessOrganizer(Store& store, Event& event) {
  return store.CreateWhere<Event, User>(
      event, "user_id", Query().Where("users.id = ?", {event.UserID}).Where("users.role <> ?", {role::kOrganizer}));
}

namespace {

using Outcome = EventCreation::Outcome;

// An organizer's creation: the quota gate, the insert and the count in one
// transaction. A run that a lock conflict ended starts again from the fields
// as they came.
EventCreation CreateCountedEvent(Store& store, Event& event, bool write) {
  EventCreation result;
  const Event fields = event;
  auto committed = store.Transaction([&](Store& tx) {
    result = EventCreation{};
    event = fields;
    // A failed read fails the creation: admitting it without the lock could
    // take the count past the limit.
    auto quota = LockQuota(tx, event.UserID);
    if (!quota.ok()) return false;
    if (*quota && QuotaReached(**quota)) {
      result = EventCreation{Outcome::QuotaExceeded, (*quota)->MonthlyLimit, (*quota)->EventsCreatedThisMonth};
      return false;
    }
    if (!write) return false;
    // Counted in the database, on every quota record of the organizer.
    if (!tx.Create(event).ok() || !ConsumeQuota(tx, event.UserID).ok()) return false;
    result.outcome = Outcome::Created;
    return true;
  });
  if (committed.ok() && *committed) return result;
  if (result.outcome == Outcome::Created) return EventCreation{};  // the commit failed
  if (!write && result.outcome == Outcome::Failed) result.outcome = Outcome::NotWritten;
  return result;
}

}  // namespace

void CopyEditableFields(const Event& from, Event& to) {
  to.Title = from.Title;
  to.Description = from.Description;
  to.Category = from.Category;
  to.Image = from.Image;
  to.Date = from.Date;
  to.EndDate = from.EndDate;
  to.Location = from.Location;
  to.VenueDetails = from.VenueDetails;
  to.Agenda = from.Agenda;
  to.Attendees = from.Attendees;
  to.Status = from.Status;
  to.IsRecurring = from.IsRecurring;
  to.RecurrencePattern = from.RecurrencePattern;
}

EventEditOutcome EditEvent(Store& store, std::string_view key, std::optional<std::uint64_t> organizer,
                           const std::optional<Event>& fields, Event& event) {
  auto found = store.FirstByKey<Event>(key);
  if (!found.ok()) return EventEditOutcome::NotFound;
  if (organizer && found->UserID != *organizer) return EventEditOutcome::NotOwner;
  if (!fields) return EventEditOutcome::NotWritten;

  event = std::move(*found);
  CopyEditableFields(*fields, event);
  // The columns of the fields that CopyEditableFields copies.
  auto saved = store.SaveColumns(event, {"title", "description", "category", "image", "date", "end_date", "location",
                                         "venue_details", "agenda", "attendees", "status", "is_recurring",
                                         "recurrence_pattern"});
  if (saved.ok()) return EventEditOutcome::Written;
  return saved.error().NotFound() ? EventEditOutcome::NotFound : EventEditOutcome::Failed;
}

Query Published() { return Query().Where("status = ?", {event_status::kPublished}); }

EventCreation CreateEventWithinQuota(Store& store, Event& event, std::string_view signed_in_role, bool write) {
  if (event.Status.empty()) event.Status = event_status::kDraft;

  // Most creations by a caller signed in as anything but an organizer are an
  // administrator's: the insert itself checks that the stored account exists
  // and is not an organizer's, so such a creation is one statement. When it
  // inserts nothing, the checks below decide, one by one.
  if (write && signed_in_role != role::kOrganizer) {
    auto created = CreateUnlessOrganizer(store, event);
    if (!created.ok()) return EventCreation{};
    if (*created == 1) return EventCreation{Outcome::Created};
  }

  auto user = store.FirstById<User>(event.UserID);
  if (!user.ok()) return EventCreation{Outcome::UserNotFound};
  if (user->Role == role::kOrganizer) {
    if (user->OrganizerStatus != organizer_status::kApproved) return EventCreation{Outcome::NotApproved};
    return CreateCountedEvent(store, event, write);
  }
  // An administrator (or a former organizer) has no quota: the insert alone.
  if (!write) return EventCreation{Outcome::NotWritten};
  return EventCreation{store.Create(event).ok() ? Outcome::Created : Outcome::Failed};
}

StoreResult<EventTotals> CountEvents(db::Pool& pool) {
  // One pass in the database instead of reading every event's row. Statuses
  // compare byte for byte: "Published" or "published " count only in the total.
  static const std::string text =
      "SELECT COUNT(*), CAST(COALESCE(SUM(CAST(`status` AS BINARY) = ?), 0) AS SIGNED), "
      "CAST(COALESCE(SUM(CAST(`status` AS BINARY) = ?), 0) AS SIGNED), CAST(COALESCE(SUM(CAST(`status` AS BINARY) = ?), 0) AS SIGNED), "
      "CAST(COALESCE(SUM(`attendees`), 0) AS SIGNED) "
      "FROM `events` WHERE `events`.`deleted_at` IS NULL";
  auto lease = pool.Acquire();
  if (!lease.ok()) return DatabaseError(lease.error());
  const std::vector<db::Value> statuses{std::string(event_status::kPublished), std::string(event_status::kDraft),
                                        std::string(event_status::kCancelled)};
  auto rows = (*lease)->Query(text, statuses);
  if (!rows.ok()) return DatabaseError(rows.error());
  if (rows->rows.empty() || rows->rows[0].size() != 5) return StoreError{StoreError::Kind::Database, "no totals row"};
  const auto& row = rows->rows[0];
  return EventTotals{Integer(row[0]), Integer(row[1]), Integer(row[2]), Integer(row[3]), Integer(row[4])};
}

StoreResult<std::vector<EventRegistration>> RegistrationsWithUsers(Store& store,
                                                                   const std::vector<std::uint64_t>& event_ids) {
  std::vector<db::Value> keys(event_ids.begin(), event_ids.end());
  auto registrations = store.FindIn<EventRegistration>(Query().Order("`event_registrations`.`id`"), "event_id",
                                                       std::move(keys));
  if (!registrations.ok()) return registrations.error();
  // Many events are read in several statements, each in id order.
  std::sort(registrations->begin(), registrations->end(),
            [](const EventRegistration& a, const EventRegistration& b) { return a.ID < b.ID; });
  if (auto loaded = store.Load(*registrations, &EventRegistration::UserID, &EventRegistration::User); !loaded.ok()) {
    return loaded.error();
  }
  return std::move(*registrations);
}

}  // namespace models
