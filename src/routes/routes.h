#pragma once
#include "controllers/chat_hub.h"
#include "web/engine.h"

namespace routes {

// Registers every route of the API with its chain of steps; the live chat
// finds its hubs in `hubs`, which must outlive the engine.
void SetupRoutes(web::Engine& engine, controllers::HubRegistry& hubs);
// The same with the process's one registry of hubs, made on first use.
void SetupRoutes(web::Engine& engine);

}  // namespace routes
