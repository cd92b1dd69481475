#pragma once
#include "web/engine.h"

namespace routes {

// Registers every route of the API with its chain of steps.
void SetupRoutes(web::Engine& engine);

}  // namespace routes
