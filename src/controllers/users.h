#pragma once
// The administrators' account operations.
#include "web/context.h"

namespace controllers {

void GetUsers(web::Context& c);        // GET /users
void UpdateUserRole(web::Context& c);  // PUT /users/:id/role

}  // namespace controllers
