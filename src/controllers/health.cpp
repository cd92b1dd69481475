#include "controllers/health.h"

#include "config/database.h"

namespace controllers {

void Healthz(web::Context& c) { c.Message(200, "serving"); }

web::Step Readyz(std::function<bool()> draining) {
  return [draining = std::move(draining)](web::Context& c) {
    if (draining()) return c.Error(503, "draining");
    // With every connection in use, requests are being answered: a busy
    // instance stays in rotation, or its load would fall on the others.
    if (config::DB->Ping() == db::Pool::PingOutcome::kUnreachable) return c.Error(503, "database unreachable");
    c.Message(200, "ready");
  };
}

}  // namespace controllers
