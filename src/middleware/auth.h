#pragma once
#include "web/context.h"

namespace middleware {

// The authentication step: a valid "Bearer <token>" in the first
// Authorization header records the caller's identity; anything else is
// answered 401.
web::Step AuthMiddleware();

// Whether the step is the authentication step (for the API description).
bool IsAuthenticationStep(const web::Step& step);

}  // namespace middleware
