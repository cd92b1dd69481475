#pragma once
#include <functional>

#include "chat/hub_registry.h"
#include "web/engine.h"

namespace routes {

// Registers every route of the API with its chain of steps; the live chat
// finds its hubs in `hubs`, which must outlive the engine.
void SetupRoutes(web::Engine& engine, chat::HubRegistry& hubs);

// The health probes GET /healthz and GET /readyz; /readyz says "draining"
// while `draining` does.
void SetupHealthRoutes(web::Engine& engine, std::function<bool()> draining);

}  // namespace routes
