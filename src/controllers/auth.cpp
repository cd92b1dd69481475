/*
 * Answers the account requests: sign-up, sign-in, and reading or changing the caller's own record.
 * The handlers that take a body bind and validate it first, and answer 400 before touching the
 * store if that fails. Account changes are left to the models functions, whose outcome is mapped
 * here to a status and text. Sign-in and the profile read query the store directly. The handlers
 * for a signed-in user take the id from the middleware, not from the body.
 */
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
#include "models/user_queries.h"
#include "util/password.h"
#include "json/binding.h"

namespace controllers {

namespace {

// The address is passed as a bound value for the placeholder, never pasted into the condition
// text.
models::Query ByEmail(const std::string& email) { return models::Query().Where("email = ?", {email}); }

}  // namespace

void Register(web::Context& c) {
  models::SignUpFields input;  // read as the body record RegisterInput
  // Role carries no rule, so a missing or unknown role gets past this check and is left to
  // CreateAccount, which reports InvalidRole. The other three fields must be present.
  if (auto invalid = json::BindAndValidate(c.Body(), "RegisterInput",
                                          {{"Name", "name", &input.Name, "required"},
                                           {"Email", "email", &input.Email, "required,email"},
                                           {"Password", "password", &input.Password, "required,min=6"},
                                           {"Role", "role", &input.Role, ""}})) {
    return c.Error(400, *invalid);
  }

  models::User user;
  models::Store store = config::Store();
  // The input is moved from here on and must not be read again. The new record comes back through
  // user, which is used only in the Written case.
  const models::SignUp signed_up = models::CreateAccount(store, std::move(input), user);
  switch (signed_up.outcome) {
    case models::AccountOutcome::EmailTaken:
      return c.Error(409, "Email already registered");
    case models::AccountOutcome::HashFailed:
      return c.Error(500, "Failed to hash password");
    case models::AccountOutcome::InvalidRole:
      return c.Error(400, "Invalid role. Must be 'attendee' or 'organizer'");
    case models::AccountOutcome::Written:
      return c.JSON(201,
                    json::Object().Set("message", "Registration successful").Set("user", UserSummary(user)).Render());
    default:
      return c.Error(500, "Failed to create user: " + signed_up.error);
  }
}

void Login(web::Context& c) {
  struct LoginInput {
    std::string Email, Password;
  } input;
  // No minimum length is asked of the password here; a short one simply goes on to the password
  // check.
  if (auto invalid = json::BindAndValidate(c.Body(), "LoginInput",
                                          {{"Email", "email", &input.Email, "required,email"},
                                           {"Password", "password", &input.Password, "required"}})) {
    return c.Error(400, *invalid);
  }

  // Any result that is not ok takes the branch below, and it gets the same status and text as a
  // wrong password. The user may be dereferenced only after that branch.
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

  // The token is made only after the password check has passed, and from the stored record rather
  // than from the input.
  auto token = middleware::GenerateToken(*user);
  if (!token.ok()) return c.Error(500, "Failed to generate token");

  c.JSON(200, json::Object().Set("token", *token).Set("user", UserSummary(*user)).Render());
}

void GetMe(web::Context& c) {
  models::Store store = config::Store();
  // The record is read afresh by the caller's id, so a token whose user can no longer be read gets
  // 404.
  auto user = store.FirstById<models::User>(middleware::CallerID(c));
  if (!user.ok()) return c.Error(404, "User not found");

  // The stored role decides, not the one the token was issued with.
  if (user->Role != models::role::kGuest) return c.JSON(200, UserSummary(*user).Render());

  // Only guests reach this query. Their answer is the usual summary plus allowed_pages, which is
  // set even when there are no rows; for other roles the key is left out.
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

  models::User user;
  models::Store store = config::Store();
  // RenameUser fills user, so the answer shows the record it handed back. Outcomes other than the
  // two named here end as a 500.
  switch (models::RenameUser(store, middleware::CallerID(c), input.Name, user)) {
    case models::AccountOutcome::UserNotFound:
      return c.Error(404, "User not found");
    case models::AccountOutcome::Written:
      return c.JSON(200, UserSummary(user).Render());
    default:
      return c.Error(500, "Failed to update profile");
  }
}

void ChangePassword(web::Context& c) {
  struct {  // a nameless body record
    std::string CurrentPassword, NewPassword;
  } input;
  // Only the new password has a minimum length: "abcde" is refused with 400 before the store is
  // used. The current one just has to be present, so that a wrong one is reported as such by the
  // check against the record.
  if (auto invalid = json::BindAndValidate(
          c.Body(), "",
          {{"CurrentPassword", "current_password", &input.CurrentPassword, "required"},
           {"NewPassword", "new_password", &input.NewPassword, "required,min=6"}})) {
    return c.Error(400, *invalid);
  }

  models::Store store = config::Store();
  // The current password is checked inside models::ChangePassword, so this handler never loads the
  // user itself; it only translates the outcome.
  switch (models::ChangePassword(store, middleware::CallerID(c), input.CurrentPassword, input.NewPassword)) {
    case models::AccountOutcome::UserNotFound:
      return c.Error(404, "User not found");
    case models::AccountOutcome::WrongPassword:
      return c.Error(401, "Current password is incorrect");
    case models::AccountOutcome::HashFailed:
      return c.Error(500, "Failed to hash password");
    case models::AccountOutcome::Written:
      return c.Message(200, "Password changed successfully");
    default:
      return c.Error(500, "Failed to update password");
  }
}

}  // namespace controllers
