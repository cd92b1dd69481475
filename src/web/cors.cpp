/*
 * Compares the request's Origin, as an exact string, first with its own Host and then with a fixed
 * list. A request that passes the first test leaves without added headers, an unlisted origin ends
 * with 403, and a listed one gets its own origin echoed back, with OPTIONS finished here.
 */
#include "web/cors.h"

#include <array>

namespace web {

namespace {

constexpr std::array<std::string_view, 2> kAllowedOrigins = {"http://localhost:3000", "http://localhost:3001"};
constexpr std::string_view kAllowedMethods = "GET,POST,PUT,DELETE";
constexpr std::string_view kAllowedHeaders = "Origin,Content-Type,Authorization";

bool SameHost(std::string_view origin, std::string_view host) {
  return origin == "http://" + std::string(host) || origin == "https://" + std::string(host);
}

bool Allowed(std::string_view origin) {
  for (std::string_view allowed : kAllowedOrigins)
    if (origin == allowed) return true;
  return false;
}

}  // namespace

void ApplyCors(Context& c) {
  std::string_view origin = c.Header("Origin");
  if (origin.empty() || SameHost(origin, c.Header("Host"))) return;
  if (!Allowed(origin)) {
    c.Status(403);
    return;
  }
  if (c.Method() == "OPTIONS") {
    c.SetHeader("Access-Control-Allow-Credentials", "true");
    c.SetHeader("Access-Control-Allow-Methods", std::string(kAllowedMethods));
    c.SetHeader("Access-Control-Allow-Headers", std::string(kAllowedHeaders));
    c.AddHeader("Vary", "Origin");
    c.AddHeader("Vary", "Access-Control-Request-Method");
    c.AddHeader("Vary", "Access-Control-Request-Headers");
    c.SetHeader("Access-Control-Allow-Origin", std::string(origin));
    c.Status(204);
    return;
  }
  c.SetHeader("Access-Control-Allow-Credentials", "true");
  // The answer depends on Origin, so a shared cache must keep one copy per origin, or one front
  // end could receive the header meant for the other.
  c.AddHeader("Vary", "Origin");
  c.SetHeader("Access-Control-Allow-Origin", std::string(origin));
}

}  // namespace web
