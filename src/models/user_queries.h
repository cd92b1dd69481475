#pragma once
// The writes of accounts. Each writes only the columns it changes, so what
// another request changes on the account meanwhile stays.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/store.h"
#include "models/user.h"

namespace models {

enum class AccountOutcome {
  Written,
  EmailTaken,
  UserNotFound,
  NotWritten,
  InvalidRole,
  WrongPassword,
  HashFailed,
  Failed
};

struct SignUpFields {
  std::string Name, Email, Password, Role;  // Role empty: an attendee
};

// The outcome of a sign-up, with the database's text when the insert failed.
struct SignUp {
  AccountOutcome outcome = AccountOutcome::Failed;
  std::string error = "";  // the database's text, for Failed
};

// Creates an account with a bcrypt hash of the password, filling user, in
// this order of checks: a live account with the e-mail (EmailTaken; a
// failing lookup counts as none, the unique key still refuses a duplicate),
// the hash (HashFailed), the role, which must be "attendee" or "organizer"
// (InvalidRole).
SignUp CreateAccount(Store& store, SignUpFields fields, User& user);

// Sets the name of the user with that id, filling user.
AccountOutcome RenameUser(Store& store, std::uint64_t id, const std::string& name, User& user);

// Replaces the password's hash of the user with that id, when current is
// the password now (WrongPassword otherwise).
AccountOutcome ChangePassword(Store& store, std::uint64_t id, std::string_view current, std::string_view next);

// Sets the role of the live user whose key is the path text, filling user.
// With no role (the body was refused), only the lookup runs: UserNotFound,
// or else NotWritten.
AccountOutcome SetUserRole(Store& store, std::string_view key, const std::optional<std::string>& role, User& user);

}  // namespace models
