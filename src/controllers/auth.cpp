#include "controllers/auth.h"

#include <string>
#include <vector>

#include "config/database.h"
#include "controllers/user_summary.h"
#include "middleware/caller.h"
#include "middleware/token.h"
#include "models/guest_permission.h"
#include "models/role.h"
#include "models/user.h"
#include "util/password.h"
#include "json/binding.h"

namespace controllers {

namespace {

// Roles open to sign-up; "admin" and "guest" are only given by an administrator.
bool IsSignUpRole(const std::string& role) { return role == models::role::kAttendee || role == models::role::kOrganizer; }

models::Query ByEmail(const std::string& email) { return models::Query().Where("email = ?", {email}); }

}  // namespace

void Register(web::Context& c) {
  struct RegisterInput {
    std::string Name, Email, Password, Role;
  } input;
  if (auto invalid = json::BindAndValidate(c.Body(), "RegisterInput",
                                          {{"Name", "name", &input.Name, "required"},
                                           {"Email", "email", &input.Email, "required,email"},
                                           {"Password", "password", &input.Password, "required,min=6"},
                                           {"Role", "role", &input.Role, ""}})) {
    return c.Error(400, *invalid);
  }

  models::Store store = config::Store();
  // A failing lookup counts as "not registered"; the unique e-mail index
  // still refuses a duplicate at the insert below.
  if (store.First<models::User>(ByEmail(input.Email)).ok()) {
    return c.Error(409, "Email already registered");
  }

  std::optional<std::string> hash = util::HashPassword(input.Password);
  if (!hash) return c.Error(500, "Failed to hash password");

  if (input.Role.empty()) input.Role = models::role::kAttendee;
  if (!IsSignUpRole(input.Role)) return c.Error(400, "Invalid role. Must be 'attendee' or 'organizer'");

  models::User user;
  user.Name = input.Name;
  user.Email = input.Email;
  user.Password = *hash;
  user.Role = input.Role;
  if (auto created = store.Create(user); !created.ok()) {
    return c.Error(500, "Failed to create user: " + created.error().text);
  }

  c.JSON(201, json::Object().Set("message", "Registration successful").Set("user", UserSummary(user)).Render());
}

void Login(web::Context& c) {
  struct LoginInput {
    std::string Email, Password;
  } input;
  if (auto invalid = json::BindAndValidate(c.Body(), "LoginInput",
                                          {{"Email", "email", &input.Email, "required,email"},
                                           {"Password", "password", &input.Password, "required"}})) {
    return c.Error(400, *invalid);
  }

  auto user = config::Store().First<models::User>(ByEmail(input.Email));
  if (!user.ok()) {
    // Take as long as a wrong password would, so the answer's timing does
    // not tell whether the e-mail is registered.
    util::SpendDummyPasswordCheck(input.Password);
    return c.Error(401, "Invalid email or password");
  }
  if (!util::CheckPassword(input.Password, user->Password)) {
    return c.Error(401, "Invalid email or password");
  }

  auto token = middleware::GenerateToken(*user);
  if (!token.ok()) return c.Error(500, "Failed to generate token");

  c.JSON(200, json::Object().Set("token", *token).Set("user", UserSummary(*user)).Render());
}

void GetMe(web::Context& c) {
  models::Store store = config::Store();
  auto user = store.FirstById<models::User>(middleware::CallerID(c));
  if (!user.ok()) return c.Error(404, "User not found");

  // The stored role decides, not the one the token was issued with.
  if (user->Role != models::role::kGuest) return c.JSON(200, UserSummary(*user).Render());

  auto rows = store.Find<models::GuestPermission>(models::Query().Where("user_id = ?", {user->ID}));
  if (!rows.ok()) return c.Error(500, "Failed to fetch permissions");
  std::vector<std::string> pages;
  for (const auto& row : *rows) pages.push_back(row.Page);
  c.JSON(200, UserSummary(*user).Set("allowed_pages", pages).Render());
}

void UpdateProfile(web::Context& c) {
  struct {  // a nameless body record
    std::string Name;
  } input;
  if (auto invalid = json::BindAndValidate(c.Body(), "", {{"Name", "name", &input.Name, "required"}})) {
    return c.Error(400, *invalid);
  }

  models::Store store = config::Store();
  auto user = store.FirstById<models::User>(middleware::CallerID(c));
  if (!user.ok()) return c.Error(404, "User not found");

  // Only the name is written: what an administrator changes meanwhile stays.
  user->Name = input.Name;
  if (auto saved = store.SaveColumns(*user, {"name"}); !saved.ok()) {
    if (saved.error().NotFound()) return c.Error(404, "User not found");
    return c.Error(500, "Failed to update profile");
  }

  c.JSON(200, UserSummary(*user).Render());
}

void ChangePassword(web::Context& c) {
  struct {  // a nameless body record
    std::string CurrentPassword, NewPassword;
  } input;
  if (auto invalid = json::BindAndValidate(
          c.Body(), "",
          {{"CurrentPassword", "current_password", &input.CurrentPassword, "required"},
           {"NewPassword", "new_password", &input.NewPassword, "required,min=6"}})) {
    return c.Error(400, *invalid);
  }

  models::Store store = config::Store();
  auto user = store.FirstById<models::User>(middleware::CallerID(c));
  if (!user.ok()) return c.Error(404, "User not found");

  if (!util::CheckPassword(input.CurrentPassword, user->Password)) {
    return c.Error(401, "Current password is incorrect");
  }

  std::optional<std::string> hash = util::HashPassword(input.NewPassword);
  if (!hash) return c.Error(500, "Failed to hash password");

  // Only the hash is written: a suspension or role change made during the
  // two bcrypt checks above stays.
  user->Password = *hash;
  if (auto saved = store.SaveColumns(*user, {"password"}); !saved.ok()) {
    if (saved.error().NotFound()) return c.Error(404, "User not found");
    return c.Error(500, "Failed to update password");
  }

  c.Message(200, "Password changed successfully");
}

}  // namespace controllers
