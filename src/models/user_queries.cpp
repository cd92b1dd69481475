/*
 * Carries out sign-up, renaming, password change and role change on accounts through the Store.
 * The three changes load the user first, alter one member and hand the record to SaveOnly with
 * that column's name. Expected refusals come back as an AccountOutcome, and the checks run before
 * the write, so a refused call stores nothing.
 */
#include "models/user_queries.h"

#include "models/role.h"
#include "util/password.h"

namespace models {

namespace {

// Roles open to sign-up; "admin" and "guest" are only given by an administrator.
bool IsSignUpRole(const std::string& role) { return role == role::kAttendee || role == role::kOrganizer; }

// Maps a save to an outcome: a NotFound error at this point means the record was gone by the time
// of the write, after the caller's lookup had found it.
AccountOutcome SaveOnly(Store& store, User& user, std::initializer_list<std::string_view> columns) {
  auto saved = store.SaveColumns(user, columns);
  if (saved.ok()) return AccountOutcome::Written;
  return saved.error().NotFound() ? AccountOutcome::UserNotFound : AccountOutcome::Failed;
}

}  // namespace

SignUp CreateAccount(Store& store, SignUpFields fields, User& user) {
  if (store.First<User>(Query().Where("email = ?", {fields.Email})).ok()) return {AccountOutcome::EmailTaken};

  std::optional<std::string> hash = util::HashPassword(fields.Password);
  if (!hash) return {AccountOutcome::HashFailed};

  // The default must be filled in before the check, since an empty role is not a sign-up role.
  if (fields.Role.empty()) fields.Role = role::kAttendee;
  if (!IsSignUpRole(fields.Role)) return {AccountOutcome::InvalidRole};

  // Clears whatever the caller's object held, so no old ID or timestamp reaches the insert. Until
  // here a refusal leaves user untouched.
  user = User{};
  user.Name = std::move(fields.Name);
  user.Email = std::move(fields.Email);
  user.Password = std::move(*hash);
  user.Role = std::move(fields.Role);
  if (auto created = store.Create(user); !created.ok()) return {AccountOutcome::Failed, created.error().text};
  return {AccountOutcome::Written};
}

AccountOutcome RenameUser(Store& store, std::uint64_t id, const std::string& name, User& user) {
  auto found = store.FirstById<User>(id);
  if (!found.ok()) return AccountOutcome::UserNotFound;
  user = std::move(*found);
  user.Name = name;
  return SaveOnly(store, user, {"name"});
}

AccountOutcome ChangePassword(Store& store, std::uint64_t id, std::string_view current, std::string_view next) {
  auto user = store.FirstById<User>(id);
  if (!user.ok()) return AccountOutcome::UserNotFound;
  if (!util::CheckPassword(current, user->Password)) return AccountOutcome::WrongPassword;

  // Hashing waits until the current password has matched, so a wrong one costs a single bcrypt
  // step.
  std::optional<std::string> hash = util::HashPassword(next);
  if (!hash) return AccountOutcome::HashFailed;
  // Only the hash is written: a suspension or role change made during the
  // two bcrypt steps above stays.
  user->Password = std::move(*hash);
  return SaveOnly(store, *user, {"password"});
}

AccountOutcome SetUserRole(Store& store, std::string_view key, const std::optional<std::string>& role, User& user) {
  auto found = store.FirstByKey<User>(key);
  if (!found.ok()) return AccountOutcome::UserNotFound;
  // Tested after the lookup, so an unknown user is reported ahead of a refused body.
  if (!role) return AccountOutcome::NotWritten;
  user = std::move(*found);
  // Tokens already issued keep the old role.
  user.Role = *role;
  return SaveOnly(store, user, {"role"});
}

}  // namespace models
