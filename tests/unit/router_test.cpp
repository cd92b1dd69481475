// Routing: which route a path reaches and with which parameters, the
// trailing-slash redirects, and the registrations that are refused.
#include <gtest/gtest.h>

#include <stdexcept>

#include "web/engine.h"
#include "web/router.h"

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// A chain whose one step answers with the route's name, so a match tells
// which route it found.
web::Chain Named(const std::string& name) {
  return {[name](web::Context& c) { c.Text(200, "text/plain", name); }};
}

struct Route {
  const char* method;
  const char* pattern;
};

const Route kRoutes[] = {
    {"GET", "/events"},
    {"GET", "/events/:id"},
    {"GET", "/events/featured"},
    {"GET", "/events/:id/registrations"},
    {"PUT", "/events/:id/registrations/:regID/approve"},
    {"GET", "/uploads/*filepath"},
    {"GET", "/files/:id"},
    {"GET", "/files/*rest"},
    {"DELETE", "/categories/:id"},
    {"GET", "/users"},
};

web::Router RouterWithRoutes() {
  web::Router router;
  for (const auto& r : kRoutes) router.Add(r.method, r.pattern, Named(std::string(r.method) + " " + r.pattern));
  return router;
}

// The route's name as its one step answers it.
std::string RunMatch(const web::Router::Match& match, const web::HttpRequest& request) {
  web::Context c(request, "/", "", "");
  (*match.chain)[0](c);
  return c.response().body;
}

TEST(RouterTest, FindsTheRouteAndItsParameters) {
  struct Case {
    const char* method;
    const char* path;
    const char* route;  // "" when nothing matches
    Params params;
  } cases[] = {
      {"GET", "/events", "GET /events", {}},
      {"GET", "/events/7", "GET /events/:id", {{"id", "7"}}},
      {"GET", "/events/featured", "GET /events/featured", {}},  // static before parameter
      {"GET", "/events/7/registrations", "GET /events/:id/registrations", {{"id", "7"}}},
      {"PUT", "/events/7/registrations/9/approve", "PUT /events/:id/registrations/:regID/approve",
       {{"id", "7"}, {"regID", "9"}}},
      {"GET", "/uploads/a/b.png", "GET /uploads/*filepath", {{"filepath", "/a/b.png"}}},
      {"GET", "/uploads/", "GET /uploads/*filepath", {{"filepath", "/"}}},
      {"GET", "/files/3", "GET /files/:id", {{"id", "3"}}},               // parameter before rest
      {"GET", "/files/3/x", "GET /files/*rest", {{"rest", "/3/x"}}},      // rest when the parameter leads nowhere
      {"GET", "/events/", "", {}},                                         // empty segment is no parameter
      {"GET", "/events/7/", "", {}},
      {"GET", "/Events", "", {}},                                          // letter case counts
      {"POST", "/events", "", {}},                                         // other method
      {"PATCH", "/events/7", "", {}},
      {"GET", "/events/7/registrations/9", "", {}},
      {"DELETE", "/categories/7", "DELETE /categories/:id", {{"id", "7"}}},
      {"GET", "/users/", "", {}},
  };
  web::Router router = RouterWithRoutes();
  web::HttpRequest request;
  for (const auto& tc : cases) {
    auto match = router.Find(tc.method, tc.path);
    if (std::string(tc.route).empty()) {
      EXPECT_FALSE(match) << tc.method << " " << tc.path;
      continue;
    }
    ASSERT_TRUE(match) << tc.method << " " << tc.path;
    EXPECT_EQ(RunMatch(*match, request), tc.route) << tc.path;
    EXPECT_EQ(match->params, tc.params) << tc.path;
  }
}

TEST(RouterTest, ListsRoutesInRegistrationOrder) {
  web::Router router = RouterWithRoutes();
  ASSERT_EQ(router.Routes().size(), std::size(kRoutes));
  for (std::size_t i = 0; i < std::size(kRoutes); ++i) {
    EXPECT_EQ(router.Routes()[i].method, kRoutes[i].method);
    EXPECT_EQ(router.Routes()[i].pattern, kRoutes[i].pattern);
  }
}

// The message of the logic_error that registering the route throws, or "".
std::string RefusalOf(web::Router& router, const char* method, const char* pattern) {
  try {
    router.Add(method, pattern, Named("late"));
  } catch (const std::logic_error& e) {
    return e.what();
  }
  return "";
}

TEST(RouterTest, RefusesConflictingRegistrations) {
  struct Case {
    const char* method;
    const char* pattern;
    std::vector<std::string> named;  // texts the message must hold; empty: accepted
  } cases[] = {
      {"GET", "/events/:eventID", {"GET /events/:eventID", "\"eventID\"", "GET /events/:id", "\"id\""}},
      {"PUT", "/events/:eventID/registrations/:regID/reject", {"/events/:eventID/registrations/:regID/reject",
                                                               "PUT /events/:id/registrations/:regID/approve"}},
      {"PUT", "/events/:id/registrations/:rid/reject", {"\"rid\"", "\"regID\""}},
      {"GET", "/uploads/*any", {"GET /uploads/*any", "GET /uploads/*filepath"}},
      {"GET", "/events", {"GET /events", "registered twice"}},
      {"GET", "/events/:id", {"GET /events/:id", "registered twice"}},
      {"GET", "/uploads/*filepath", {"registered twice"}},
      // Other methods have trees of their own, so other names are fine there.
      {"POST", "/events/:eventID", {}},
      {"POST", "/events", {}},
      {"GET", "/events/:id/cancel", {}},
  };
  for (const auto& tc : cases) {
    web::Router router = RouterWithRoutes();
    std::string refusal = RefusalOf(router, tc.method, tc.pattern);
    if (tc.named.empty()) {
      EXPECT_EQ(refusal, "") << tc.method << " " << tc.pattern;
      continue;
    }
    EXPECT_NE(refusal, "") << tc.method << " " << tc.pattern;
    for (const auto& text : tc.named) EXPECT_NE(refusal.find(text), std::string::npos) << refusal;
    // A refused route is not half-registered: the earlier one still answers.
    EXPECT_EQ(router.Routes().size(), std::size(kRoutes));
  }
}

// Trailing-slash lookups as the engine makes them: a path that matches only
// with a final "/" added or removed is redirected, 301 for GET, 307 otherwise.
TEST(RouterTest, RedirectsAcrossATrailingSlash) {
  web::Engine engine;
  for (const auto& r : kRoutes) engine.Handle(r.method, r.pattern, Named(r.pattern));
  engine.Handle("GET", "/slash/", Named("/slash/"));
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* location;
  } cases[] = {
      {"GET", "/events/", 301, "/events"},
      {"GET", "/events/7/?a=1", 301, "/events/7?a=1"},
      {"DELETE", "/categories/7/", 307, "/categories/7"},
      {"GET", "/slash", 301, "/slash/"},
      {"GET", "/events", 200, ""},
      {"GET", "/nothing/", 404, ""},
      {"POST", "/events/", 404, ""},  // no POST route at all
  };
  for (const auto& tc : cases) {
    web::HttpRequest request;
    request.method_string(tc.method);
    request.target(tc.target);
    web::Response res = engine.Serve(request, "127.0.0.1:1");
    EXPECT_EQ(res.status, tc.status) << tc.method << " " << tc.target;
    std::string location;
    for (const auto& [name, value] : res.headers)
      if (name == "Location") location = value;
    EXPECT_EQ(location, tc.location) << tc.method << " " << tc.target;
  }
}

}  // namespace
