#include "routes/routes.h"

#include "controllers/public_events.h"

namespace routes {

void SetupRoutes(web::Engine& engine) {
  auto pub = engine.Group("/public");
  pub.GET("/events", {controllers::GetPublicEvents});
  pub.GET("/events/:id", {controllers::GetPublicEvent});
}

}  // namespace routes
