/*
 * Checks the bearer token of a request and stores its claims as the context's identity, which
 * later steps read. Each failure answers 401 and leaves the identity unset.
 */
#include "middleware/auth.h"

#include "middleware/token.h"

namespace middleware {

namespace {

void Authenticate(web::Context& c) {
  std::string_view header = c.Header("Authorization");
  if (header.empty()) return c.Error(401, "Authorization header required");

  std::size_t blank = header.find(' ');
  // The scheme is compared exactly, so "bearer" is refused.
  if (blank == std::string_view::npos || header.substr(0, blank) != "Bearer") {
    return c.Error(401, "Invalid authorization format");
  }
  std::string_view token = header.substr(blank + 1);

  auto claims = VerifyToken(token, TokenSecret(), util::Time::Now());
  if (!claims) return c.Error(401, "Invalid or expired token");

  c.identity = web::Identity{claims->UserID, claims->Email, claims->Role};
}

}  // namespace

web::Step AuthMiddleware() { return Authenticate; }

bool IsAuthenticationStep(const web::Step& step) {
  // target yields null unless the step holds precisely this function pointer type.
  auto* function = step.target<void (*)(web::Context&)>();
  return function && *function == &Authenticate;
}

}  // namespace middleware
