#include "controllers/users.h"

#include <string>

#include "config/database.h"
#include "models/json_form.h"
#include "models/role.h"
#include "models/user.h"
#include "json/binding.h"

namespace controllers {

void GetUsers(web::Context& c) {
  auto users = config::Store().Find<models::User>();
  if (!users.ok()) return c.Error(500, "Failed to fetch users");
  c.JSON(200, models::ToJson(*users));
}

void UpdateUserRole(web::Context& c) {
  // The user is looked up before the body is read: a missing user answers
  // 404 whatever the body holds.
  models::Store store = config::Store();
  auto user = store.FirstByKey<models::User>(c.Param("id"));
  if (!user.ok()) return c.Error(404, "User not found");

  struct UpdateRoleInput {
    std::string Role;
  } input;
  if (auto invalid = json::BindAndValidate(c.Body(), "UpdateRoleInput", {{"Role", "role", &input.Role, "required"}})) {
    return c.Error(400, *invalid);
  }
  if (!models::IsRole(input.Role)) return c.Error(400, "Invalid role");

  // Only the role changes; tokens already issued keep the old role.
  user->Role = input.Role;
  if (auto saved = store.SaveColumns(*user, {"role"}); !saved.ok()) {
    if (saved.error().NotFound()) return c.Error(404, "User not found");
    return c.Error(500, "Failed to update user role");
  }

  c.JSON(200, models::ToJson(*user));
}

}  // namespace controllers
