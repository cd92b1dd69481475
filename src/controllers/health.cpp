#include "controllers/health.h"

#include "config/database.h"

namespace controllers {

void Healthz(web::Context& c) { c.Message(200, "serving"); }

web::Step Readyz(std::function<bool()> draining) {
  return [draining = std::move(draining)](web::Context& c) {
    if (draining()) return c.Error(503, "draining");
    switch (config::DB->Ping()) {
      case db::Pool::PingOutcome::kBusy: return c.Error(503, "database busy");
      case db::Pool::PingOutcome::kUnreachable: return c.Error(503, "database unreachable");
      case db::Pool::PingOutcome::kAnswered: break;
    }
    c.Message(200, "ready");
  };
}

}  // namespace controllers
