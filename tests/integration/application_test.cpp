// The server the tests talk to is the program users run: the same start-up
// path with the same settings, except the port, the listening address, the
// database and where the API browser's files are read from.
#include <gtest/gtest.h>

#include "app/application.h"
#include "routes/routes.h"
#include "support/test_app.h"

namespace {

TEST(ApplicationTest, TestServerHasTheProgramsSettingsButPortAddressAndDatabase) {
  app::Options seen = support::App().options();
  EXPECT_EQ(seen.port, 0);
  EXPECT_EQ(seen.address, "127.0.0.1");
  ASSERT_TRUE(seen.database_name.has_value());

  const app::Options program;  // what main() runs
  EXPECT_EQ(program.port, 8080);
  seen.port = program.port;
  seen.address = program.address;
  seen.database_name = program.database_name;
  seen.swagger_ui_dir = program.swagger_ui_dir;  // the test runs outside the checkout
  EXPECT_EQ(seen, program);
}

TEST(ApplicationTest, TestServerServesTheWholeRouteTable) {
  web::Engine table;
  chat::HubRegistry hubs;
  routes::SetupRoutes(table, hubs);
  const auto& served = support::App().engine().Routes();
  ASSERT_GE(served.size(), table.Routes().size());
  for (std::size_t i = 0; i < table.Routes().size(); ++i) {
    EXPECT_EQ(served[i].method + " " + served[i].pattern, table.Routes()[i].method + " " + table.Routes()[i].pattern);
  }

  // Each route answers through HTTP with something other than the router's
  // own 404 (parameters filled with a plausible id); the uploads are served by
  // the static files tests.
  for (const auto& route : served) {
    // A missing stored file is answered with the same text as an unknown path.
    if (route.pattern.rfind("/uploads/", 0) == 0) continue;
    std::string target;
    for (std::string_view seg : web::SplitPath(route.pattern)) {
      target += "/";
      target += (!seg.empty() && (seg.front() == ':' || seg.front() == '*')) ? "1" : std::string(seg);
    }
    auto res = support::Send(route.method, target);
    EXPECT_NE(res.body, "404 page not found") << route.method << " " << target;
  }
}

}  // namespace
