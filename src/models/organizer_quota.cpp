/*
 * Describes the organizer_quota table and the JSON form of its records, in which the user object
 * follows user_id.
 */
#include "models/organizer_quota.h"

#include "models/json_form.h"

namespace models {

const Table<OrganizerQuota>& OrganizerQuota::Describe() {
  using R = OrganizerQuota;
  // The unique index covers the user and the period start together, so one user can have several
  // records as long as their start dates differ.
  static const Table<R> table = TableBuilder<R>("organizer_quota")
      .StandardHeader()
      .Col("user_id", "user_id", "bigint unsigned", &R::UserID, kNotNull)
      .Assoc("user", [](const R& r, json::Writer& w) { WriteJson(r.User, w); })
      .Col("monthly_limit", "monthly_limit", "bigint", &R::MonthlyLimit, kNone, "10")
      .Col("events_created_this_month", "events_created_this_month", "bigint",
           &R::EventsCreatedThisMonth, kNone, "0")
      .Col("month_reset_date", "month_reset_date", "datetime(3)", &R::MonthResetDate)
      .Index("idx_user_month", {"user_id", "month_reset_date"}, true)
      .ForeignKey("fk_organizer_quota_user", "user_id", "users")
      .Build();
  return table;
}

}  // namespace models
