/*
 * Serves the public event catalogue and single events from it. Both reads start from
 * models::Published(), so an unpublished event appears in neither; the list adds its filters and
 * order through PublicEventsQuery.
 */
#include "controllers/public_events.h"

#include "config/database.h"
#include "models/event.h"
#include "models/event_queries.h"
#include "models/json_form.h"
#include "models/role.h"

namespace controllers {

models::Query PublicEventsQuery(std::string_view category, std::string_view search, bool featured_only,
                                util::Time now) {
  models::Query q = models::Published();
  // The left join keeps an event whose owner row is missing: its organizer_status is then NULL and
  // passes the first half of the condition.
  q.Join("LEFT JOIN users ON events.user_id = users.id")
      .Where("users.organizer_status IS NULL OR users.organizer_status = ?", {models::organizer_status::kApproved})
      .Where("(is_featured = FALSE OR featured_until > ?)", {now});
  if (!category.empty()) q.Where("category = ?", {std::string(category)});
  if (!search.empty()) {
    std::string pattern = "%" + std::string(search) + "%";
    q.Where("title LIKE ? OR description LIKE ?", {pattern, pattern});
  }
  if (featured_only) q.Where("is_featured = ? AND featured_until > ?", {true, now});
  // Within the featured group and within the rest, the latest event date comes first.
  q.Order("is_featured DESC, date DESC");
  return q;
}

void GetPublicEvents(web::Context& c) {
  // Only the exact text "true" turns the featured filter on; "1" or "TRUE" leaves it off.
  models::Query q = PublicEventsQuery(c.Query("category"), c.Query("search"), c.Query("featured") == "true",
                                      util::Time::Now());
  auto events = config::Store().Find<models::Event>(q);
  if (!events.ok()) return c.Error(500, "Failed to fetch events");
  c.JSON(200, models::ToJson(*events));
}

void GetPublicEvent(web::Context& c) {
  auto event = config::Store().FirstByKey<models::Event>(c.Param("id"), models::Published());
  if (!event.ok()) return c.Error(404, "Event not found");
  c.JSON(200, models::ToJson(*event));
}

}  // namespace controllers
