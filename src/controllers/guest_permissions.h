#pragma once
// The dashboard pages granted to a guest.
#include "web/context.h"

namespace controllers {

void GetGuestPermissions(web::Context& c);  // GET  /users/:id/guest-permissions
void SetGuestPermissions(web::Context& c);  // POST /users/:id/guest-permissions

}  // namespace controllers
