#pragma once
#include <functional>

#include "web/context.h"

namespace web {

// Runs the rest of the request; a fault escaping it is answered 500 with an
// empty body (unless an answer was already made) and reported on standard
// error with the request (Authorization masked) and a stack trace.
void RecoverFaults(Context& c, const std::function<void()>& rest);

}  // namespace web
