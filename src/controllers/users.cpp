/*
 * Answers two account requests: one lists the stored users as JSON, the other sets one user's
 * role. Each takes the store from config and turns the outcome into a status code with either the
 * data or an error text.
 */
#include "controllers/users.h"

#include <string>

#include "config/database.h"
#include "models/json_form.h"
#include "models/role.h"
#include "models/user.h"
#include "models/user_queries.h"
#include "json/binding.h"

namespace controllers {

void GetUsers(web::Context& c) {
  auto users = config::Store().Find<models::User>();
  if (!users.ok()) return c.Error(500, "Failed to fetch users");
  c.JSON(200, models::ToJson(*users));
}

void UpdateUserRole(web::Context& c) {
  // A missing user answers 404 whatever the body holds.
  struct UpdateRoleInput {
    std::string Role;
  } input;
  std::optional<std::string> refusal =
      json::BindAndValidate(c.Body(), "UpdateRoleInput", {{"Role", "role", &input.Role, "required"}});
  if (!refusal && !models::IsRole(input.Role)) refusal = "Invalid role";

  models::User user;
  models::Store store = config::Store();
  // A refused body passes nullopt instead of a role, so the user is still looked up before the
  // 400. NotWritten must therefore come only from that case, since it dereferences refusal.
  switch (models::SetUserRole(store, c.Param("id"), refusal ? std::nullopt : std::optional(input.Role), user)) {
    case models::AccountOutcome::UserNotFound:
      return c.Error(404, "User not found");
    case models::AccountOutcome::NotWritten:
      return c.Error(400, *refusal);
    case models::AccountOutcome::Written:
      return c.JSON(200, models::ToJson(user));
    default:
      return c.Error(500, "Failed to update user role");
  }
}

}  // namespace controllers
