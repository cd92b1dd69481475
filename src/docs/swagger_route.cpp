/*
 * Answers requests under /swagger/ with one handler, which checks the method, strips the path down
 * to a name and picks a redirect, a generated document, the built-in page or a file from the
 * assets directory. The handler is registered for GET and the other listed methods before the
 * route list is turned into the openapi.json text it shares.
 */
#include "docs/swagger_route.h"

#include <array>
#include <fstream>
#include <memory>
#include <sstream>

#include "docs/assets.h"
#include "docs/index_page.h"
#include "docs/openapi.h"
#include "docs/swagger_info.h"

namespace docs {

namespace {

// These are routed to the same handler as GET, whose first check turns them into a 405.
constexpr std::array<std::string_view, 6> kOtherMethods = {"HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"};

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  // An empty file sets the fail bit on content, not on in, so it still yields an empty string
  // rather than nullopt.
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(content).str();
}

void ServeDoc(web::Context& c) {
  // Depends on a record registered under exactly this name; without one the request ends in a 500.
  std::optional<std::string> doc = ReadDoc("swagger");
  if (!doc) return c.Status(500);
  c.Text(200, "application/json; charset=utf-8", std::move(*doc));
}

void ServeAsset(web::Context& c, const std::string& assets_dir, std::string_view name, std::string_view type) {
  std::optional<std::string> content = ReadFile(assets_dir + "/" + std::string(name));
  if (!content) return c.Text(404, "text/plain; charset=utf-8", "Not Found");
  c.Text(200, type, std::move(*content));
}

}  // namespace

void AddSwaggerRoute(web::Engine& engine, std::string assets_dir) {
  // Built below, once every route (these included) is registered and before
  // the server serves any request.
  auto openapi = std::make_shared<std::string>();
  // The handler copies share the string through the pointer, so they see the text assigned after
  // registration.
  auto serve = [assets_dir = std::move(assets_dir), openapi](web::Context& c) {
    if (c.Method() != "GET") return c.Status(405);
    std::string_view name = c.Param("any");
    // Both "/index.html" and "index.html" end up as "index.html"; a lone "/" becomes empty and is
    // redirected.
    if (name.starts_with('/')) name.remove_prefix(1);

    if (name.empty()) {
      c.SetHeader("Location", "/swagger/index.html");
      return c.Status(301);
    }
    if (name == "doc.json") return ServeDoc(c);
    if (name == "openapi.json") return c.Text(200, "application/json; charset=utf-8", *openapi);
    if (name == "index.html") return c.Text(200, "text/html; charset=utf-8", std::string(kIndexPage));
    // A name for which no content type is found gets the 404 below without the disk being touched.
    if (auto type = AssetContentType(name)) return ServeAsset(c, assets_dir, name, *type);
    c.Text(404, "text/plain; charset=utf-8", "Not Found");
  };
  // The pages need no database, so they answer while it does not.
  const web::RouteOptions no_database{.without_database = true};
  engine.GET("/swagger/*any", {serve}, no_database);
  for (std::string_view method : kOtherMethods) engine.Handle(method, "/swagger/*any", {serve}, no_database);
  *openapi = BuildOpenApi(engine.Routes());
}

}  // namespace docs
