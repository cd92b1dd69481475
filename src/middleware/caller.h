#pragma once
// Who is asking, as the authentication step recorded it.
#include <cstdint>

#include "web/context.h"

namespace middleware {

// The caller's user id; 0 (no such user) on a route without the
// authentication step.
inline std::uint64_t CallerID(const web::Context& c) { return c.identity ? c.identity->user_id : 0; }

}  // namespace middleware
