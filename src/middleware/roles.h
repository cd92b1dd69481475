#pragma once
// Role checks placed after the authentication step.
#include <string>
#include <vector>

#include "web/context.h"

namespace middleware {

// Admits callers whose role is one of roles.
web::Step RequireRole(std::vector<std::string> roles);

// Admits callers whose role is one of roles, and guests who were granted
// the page.
web::Step RequireRoleOrGuestWithPage(std::vector<std::string> roles, std::string page);

}  // namespace middleware
