/*
 * Builds steps that compare the identity left by authentication with a RoleRule, so they must run
 * after that step. A step that returns without an error admits the caller; otherwise it answers
 * 401 without an identity, or 403.
 */
#include "middleware/roles.h"

#include <algorithm>

#include "config/database.h"
#include "models/guest_permission.h"
#include "models/role.h"

namespace middleware {

namespace {

bool Listed(const std::vector<std::string>& roles, const std::string& role) {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

// Any result but ok, a failed query included, counts as not granted.
bool GuestHoldsPage(std::uint64_t user_id, const std::string& page) {
  models::Query q;
  q.Where("user_id = ? AND page = ?", {user_id, page});
  return config::Store().First<models::GuestPermission>(q).ok();
}

// The check itself; a named type so that the API description can read the
// roles and the page back from a route's chain.
struct RoleCheck {
  RoleRule rule;

  void operator()(web::Context& c) const {
    if (!c.identity) return c.Error(401, "Not authenticated");
    if (Listed(rule.roles, c.identity->role)) return;
    // The store lookup stands last, so it runs only for guests whose role is not listed, on rules
    // that name a page.
    if (!rule.guest_page.empty() && c.identity->role == models::role::kGuest && GuestHoldsPage(c.identity->user_id, rule.guest_page)) {
      return;
    }
    c.Error(403, "Insufficient permissions");
  }
};

}  // namespace

// The empty page switches the guest lookup off.
web::Step RequireRole(std::vector<std::string> roles) { return RoleCheck{RoleRule{std::move(roles), ""}}; }

web::Step RequireRoleOrGuestWithPage(std::vector<std::string> roles, std::string page) {
  return RoleCheck{RoleRule{std::move(roles), std::move(page)}};
}

std::optional<RoleRule> RoleRuleOf(const web::Step& step) {
  const RoleCheck* check = step.target<RoleCheck>();
  if (!check) return std::nullopt;
  return check->rule;
}

}  // namespace middleware
