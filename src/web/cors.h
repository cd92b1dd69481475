#pragma once
#include "web/context.h"

namespace web {

// The cross-origin step: requests from the two local front-end origins get
// the cross-origin headers (a preflight is answered 204 here), requests from
// the server's own origin or without Origin pass untouched, and all other
// origins are refused with 403.
void ApplyCors(Context& c);

}  // namespace web
