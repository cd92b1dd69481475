// The API description ("openapi.json", as the server serves it) against
// standard OpenAPI tools from npm, pinned in package-lock.json: a strict
// validator, a linter with its recommended rules, and a validating proxy in
// front of this server that every operation is called through
// (tests/contract/contract_checks.mjs).
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "docs/openapi.h"
#include "json/writer.h"
#include "support/shell_command.h"
#include "support/test_app.h"

namespace {

struct ToolRun {
  int exit_status;
  std::string output;
};

ToolRun RunInCheckout(const std::string& command) {
  support::CommandRun run = support::RunShellCommand("cd '" PROJECT_SOURCE_DIR "' && " + command + " 2>&1");
  std::printf("%s", run.output.c_str());
  return {WIFEXITED(run.wait_status) ? WEXITSTATUS(run.wait_status) : -1, run.output};
}

// The document the server serves, in a file of its own for the tools.
class ServedDocument : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    support::HttpResponse r = support::Get("/swagger/openapi.json");
    ASSERT_EQ(r.status, 200);
    dir_ = std::filesystem::temp_directory_path() / ("api-contract-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "openapi.json") << r.body;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static std::string File() { return (dir_ / "openapi.json").string(); }

  static inline std::filesystem::path dir_;
};

// The operations of the served document, and the routes the running server
// has, as "METHOD /path" with OpenAPI paths.
std::set<std::string> DescribedOperations(const std::string& document) {
  rapidjson::Document d;
  d.Parse(document.c_str());
  std::set<std::string> out;
  if (d.HasParseError() || !d.IsObject() || !d.HasMember("paths")) return out;
  for (const auto& path : d["paths"].GetObject()) {
    for (const auto& op : path.value.GetObject()) {
      std::string method = op.name.GetString();
      std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return std::toupper(c); });
      out.insert(method + " " + path.name.GetString());
    }
  }
  return out;
}

TEST_F(ServedDocument, DescribesEveryRouteOfTheRunningServerAndNoOther) {
  std::set<std::string> routes;
  for (const auto& route : support::App().engine().Routes()) {
    if (docs::IsDescribed(route.method, route.pattern)) routes.insert(route.method + " " + docs::OpenApiPath(route.pattern));
  }
  EXPECT_GT(routes.size(), 50u);
  EXPECT_EQ(DescribedOperations(support::Get("/swagger/openapi.json").body), routes);
}

TEST_F(ServedDocument, StrictValidatorAcceptsIt) {
  ToolRun run = RunInCheckout("node_modules/.bin/swagger-cli validate '" + File() + "'");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_NE(run.output.find("is valid"), std::string::npos);
}

// The linter's configuration and its list of findings kept on purpose lie
// beside the document, where the linter looks for them.
TEST_F(ServedDocument, LinterWithRecommendedRulesFindsNoError) {
  std::filesystem::copy_file(PROJECT_SOURCE_DIR "/tests/contract/redocly.yaml", dir_ / "redocly.yaml",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(PROJECT_SOURCE_DIR "/tests/contract/lint-ignore.yaml", dir_ / ".redocly.lint-ignore.yaml",
                             std::filesystem::copy_options::overwrite_existing);
  ToolRun run = RunInCheckout("cd '" + dir_.string() +
                              "' && REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true '" PROJECT_SOURCE_DIR
                              "/node_modules/.bin/redocly' lint --config redocly.yaml --format stylish openapi.json");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output.find(" error "), std::string::npos);
  EXPECT_NE(run.output.find("openapi.json: validated"), std::string::npos);
}

// A caller of each role as the proxy's driver wants them: {"role": {"id", "token"}}.
std::string Callers() {
  json::Writer w;
  w.BeginObject();
  const std::pair<const char*, std::optional<std::string>> roles[] = {
      {"admin", std::nullopt}, {"organizer", "approved"}, {"attendee", std::nullopt}, {"guest", std::nullopt}};
  for (const auto& [role, organizer_status] : roles) {
    models::User user = support::MakeUser(std::string("contract-") + role + "@example.com", role, organizer_status);
    w.Key(role);
    w.BeginObject();
    w.Key("id");
    w.Uint(user.ID);
    w.Key("token");
    w.String(support::TokenFor(user));
    w.EndObject();
  }
  w.EndObject();
  return w.Take();
}

TEST_F(ServedDocument, EveryOperationAnswersAsDescribedThroughAValidatingProxy) {
  const std::string callers = Callers();
  ASSERT_EQ(::setenv("CONTRACT_CALLERS", callers.c_str(), 1), 0);
  ToolRun run = RunInCheckout("node tests/contract/contract_checks.mjs " + std::to_string(support::Port()) + " '" +
                              File() + "'");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_NE(run.output.find(" passed, 0 failed"), std::string::npos);
}

}  // namespace
