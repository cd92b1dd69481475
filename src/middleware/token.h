#pragma once
// Access tokens: JSON Web Tokens in compact form, signed with HMAC-SHA256
// under the server-wide secret, valid for 24 hours.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/user.h"
#include "util/result.h"
#include "util/time.h"

namespace middleware {

// The token payload. "exp", "nbf" and "iat" hold whole seconds.
struct Claims {
  std::uint64_t UserID = 0;
  std::string Email;
  std::string Role;
  // Registered claims; each is left out of the JSON form when empty.
  std::string Issuer, Subject;
  std::vector<std::string> Audience;
  std::optional<util::Time> ExpiresAt, NotBefore, IssuedAt;
  std::string ID;

  const std::vector<std::string>& GetAudience() const { return Audience; }
  std::optional<util::Time> GetExpirationTime() const { return ExpiresAt; }
  std::optional<util::Time> GetIssuedAt() const { return IssuedAt; }
  const std::string& GetIssuer() const { return Issuer; }
  std::optional<util::Time> GetNotBefore() const { return NotBefore; }
  const std::string& GetSubject() const { return Subject; }
};

inline constexpr std::int64_t kTokenLifetimeSeconds = 24 * 60 * 60;

// Why a token could not be issued.
struct TokenError {
  std::string message;
};

// The JSON form of the claims: "user_id", "email", "role", then "iss",
// "sub", "aud", "exp", "nbf", "iat", "jti", each of these left out when
// empty. Times are whole seconds; one audience is a text, several a list.
std::string EncodeClaims(const Claims& claims);

// The server-wide secret that tokens are signed and verified with: the
// bytes of JWT_SECRET, which the application reads once at start-up and
// hands over here (app::Application::Start); empty until then. It is read
// without a lock, so it is set before requests are served; setting the
// secret it already holds writes nothing.
void SetTokenSecret(std::string secret);
const std::string& TokenSecret();

// A signed token for the user, issued now (or at the given time), under
// TokenSecret(). Fails when the secret is empty or signing fails.
util::Result<std::string, TokenError> GenerateToken(std::uint64_t user_id, std::string_view email,
                                                    std::string_view role);
util::Result<std::string, TokenError> GenerateToken(std::uint64_t user_id, std::string_view email,
                                                    std::string_view role, util::Time now);
// A token for a stored user: its id, e-mail and role as stored now.
inline util::Result<std::string, TokenError> GenerateToken(const models::User& user) {
  return GenerateToken(user.ID, user.Email, user.Role);
}

// The claims of a well-formed token whose signature (HS256, HS384 or HS512,
// as its header names) is valid under secret and which is neither expired
// nor not yet valid at now. nullopt at the first condition not met; an empty
// secret verifies nothing.
std::optional<Claims> VerifyToken(std::string_view token, std::string_view secret, util::Time now);

}  // namespace middleware
