#include "models/event_queries.h"

#include <algorithm>

#include "models/role.h"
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
  const std::vector<db::Value> statuses{std::string("published"), std::string("draft"), std::string("cancelled")};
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
