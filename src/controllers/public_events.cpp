#include "controllers/public_events.h"

#include "config/database.h"
#include "models/event.h"
#include "models/json_form.h"

namespace controllers {

void GetPublicEvents(web::Context& c) {
  util::Time now = util::Time::Now();
  models::Query q;
  q.Join("LEFT JOIN users ON events.user_id = users.id")
      .Where("status = ?", {"published"})
      .Where("users.organizer_status IS NULL OR users.organizer_status = ?", {"approved"})
      .Where("(is_featured = FALSE OR featured_until > ?)", {now});
  if (std::string category = c.Query("category"); !category.empty()) {
    q.Where("category = ?", {category});
  }
  if (std::string search = c.Query("search"); !search.empty()) {
    std::string pattern = "%" + search + "%";
    q.Where("title LIKE ? OR description LIKE ?", {pattern, pattern});
  }
  if (c.Query("featured") == "true") {
    q.Where("is_featured = ? AND featured_until > ?", {true, now});
  }
  q.Order("is_featured DESC, date DESC");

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
