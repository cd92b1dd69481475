#include "middleware/roles.h"

#include <algorithm>

#include "config/database.h"
#include "models/guest_permission.h"

namespace middleware {

namespace {

bool Listed(const std::vector<std::string>& roles, const std::string& role) {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

bool GuestHoldsPage(std::uint64_t user_id, const std::string& page) {
  models::Query q;
  q.Where("user_id = ? AND page = ?", {user_id, page});
  return config::Store().First<models::GuestPermission>(q).ok();
}

}  // namespace

web::Step RequireRole(std::vector<std::string> roles) {
  return [roles = std::move(roles)](web::Context& c) {
    if (!c.identity) return c.Error(401, "Not authenticated");
    if (!Listed(roles, c.identity->role)) return c.Error(403, "Insufficient permissions");
  };
}

web::Step RequireRoleOrGuestWithPage(std::vector<std::string> roles, std::string page) {
  return [roles = std::move(roles), page = std::move(page)](web::Context& c) {
    if (!c.identity) return c.Error(401, "Not authenticated");
    if (Listed(roles, c.identity->role)) return;
    if (c.identity->role == "guest" && GuestHoldsPage(c.identity->user_id, page)) return;
    c.Error(403, "Insufficient permissions");
  };
}

}  // namespace middleware
