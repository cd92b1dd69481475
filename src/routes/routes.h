#pragma once
#include "chat/hub_registry.h"
#include "web/engine.h"

namespace routes {

// Registers every route of the API with its chain of steps; the live chat
// finds its hubs in `hubs`, which must outlive the engine.
void SetupRoutes(web::Engine& engine, chat::HubRegistry& hubs);

}  // namespace routes
