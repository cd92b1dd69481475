#pragma once
// Health probes for load balancers and supervisors: cheap enough to poll
// every second, public, and no user traffic (the request log leaves them out).
#include <functional>

#include "web/context.h"

namespace controllers {

// GET /healthz: the process serves.
void Healthz(web::Context& c);

// GET /readyz: the process takes traffic: it is not draining, and the
// database answers a ping on a pooled connection. It never waits for a
// connection: with none free at once, the database counts as busy.
web::Step Readyz(std::function<bool()> draining);

}  // namespace controllers
