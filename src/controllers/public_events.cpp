#include "controllers/public_events.h"

#include "config/database.h"
#include "models/event.h"
#include "models/json_form.h"

namespace controllers {

models::Query PublicEventsQuery(std::string_view category, std::string_view search, bool featured_only,
                                util::Time now) {
  models::Query q;
  q.Join("LEFT JOIN users ON events.user_id = users.id")
      .Where("status = ?", {"published"})
      .Where("users.organizer_status IS NULL OR users.organizer_status = ?", {"approved"})
      .Where("(is_featured = FALSE OR featured_until > ?)", {now});
  if (!category.empty()) q.Where("category = ?", {std::string(category)});
  if (!search.empty()) {
    std::string pattern = "%" + std::string(search) + "%";
    q.Where("title LIKE ? OR description LIKE ?", {pattern, pattern});
  }
  if (featured_only) q.Where("is_featured = ? AND featured_until > ?", {true, now});
  q.Order("is_featured DESC, date DESC");
  return q;
}

void GetPublicEvents(web::Context& c) {
  models::Query q = PublicEventsQuery(c.Query("category"), c.Query("search"), c.Query("featured") == "true",
                                      util::Time::Now());
  auto events = config::Store().Find<models::Event>(q);
  if (!events.ok()) return c.Error(500, "Failed to fetch events");
  c.JSON(200, models::ToJson(*events));
}

void GetPublicEvent(web::Context& c) {
  models::Query published;
  published.Where("status = ?", {"published"});
  auto event = config::Store().FirstByKey<models::Event>(c.Param("id"), published);
  if (!event.ok()) return c.Error(404, "Event not found");
  c.JSON(200, models::ToJson(*event));
}

}  // namespace controllers
