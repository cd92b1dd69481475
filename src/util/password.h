#pragma once
// Password hashing with bcrypt (cost 10, "$2a$" form, 60 characters).
//
// bcrypt reads at most 72 bytes of a password and crypt(3) stops at the first
// NUL byte; both would silently accept a different password than the one
// given, so such passwords are refused here instead of being cut short.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace util {

inline constexpr std::size_t kMaxPasswordBytes = 72;
inline constexpr unsigned long kPasswordHashCost = 10;

// A fresh "$2a$10$..." hash with a new random 16-byte salt; nullopt when the
// password is longer than 72 bytes, holds a NUL byte, or hashing fails.
std::optional<std::string> HashPassword(std::string_view password);

// True when password matches the stored bcrypt hash. False for a password
// that could not have been hashed (too long, NUL byte) and for a hash that
// is not a readable bcrypt hash.
bool CheckPassword(std::string_view password, std::string_view hash);

// Spends the time of one CheckPassword at cost 10 against a fixed hash, so
// that a sign-in for an unknown e-mail takes as long as a wrong password.
void SpendDummyPasswordCheck(std::string_view password);

}  // namespace util
