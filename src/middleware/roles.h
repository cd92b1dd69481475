#pragma once
// Role checks placed after the authentication step.
#include <optional>
#include <string>
#include <vector>

#include "web/context.h"

namespace middleware {

// What a role check admits: callers with one of the roles, and, when a page
// is named, guests who were granted that page.
struct RoleRule {
  std::vector<std::string> roles;
  std::string guest_page;  // "" when guests are not admitted by page
};

// Admits callers whose role is one of roles.
web::Step RequireRole(std::vector<std::string> roles);

// Admits callers whose role is one of roles, and guests who were granted
// the page.
web::Step RequireRoleOrGuestWithPage(std::vector<std::string> roles, std::string page);

// The rule of a role check step; nullopt for any other step (for the API
// description).
std::optional<RoleRule> RoleRuleOf(const web::Step& step);

}  // namespace middleware
