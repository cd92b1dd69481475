// Route lookup over the server's real route table. The input is a method,
// a line feed and a path. Properties: a path that some route's pattern
// matches finds a route, a path that none matches finds none; the route
// found matches the path (static segments equal, each ":param" a non-empty
// segment, a final "*rest" the rest of the path from its "/") and its
// parameters are exactly those values; among the patterns that match, the
// one found prefers a static segment to a parameter and a parameter to the
// rest of the path, segment by segment from the left.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chat/hub_registry.h"
#include "fuzz_check.h"
#include "routes/routes.h"
#include "web/engine.h"
#include "web/router.h"

namespace {

struct Table {
  web::Router router;
  Table() {
    chat::HubRegistry hubs;
    web::Engine engine;
    routes::SetupRoutes(engine, hubs);
    for (const web::Router::Route& route : engine.Routes()) router.Add(route.method, route.pattern, *route.chain);
  }
};

// How a pattern matches a path, worked out from the two texts alone: the
// rank of each segment (2 static, 1 parameter, 0 rest) and the parameters.
struct PatternMatch {
  std::vector<int> ranks;
  std::vector<std::pair<std::string, std::string>> params;
};

std::optional<PatternMatch> MatchPattern(std::string_view pattern, std::string_view path) {
  std::vector<std::size_t> offsets;
  const std::vector<std::string_view> wanted = web::SplitPath(pattern);
  const std::vector<std::string_view> got = web::SplitPath(path, &offsets);
  if (got.empty()) return std::nullopt;
  PatternMatch m;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const std::string_view w = wanted[i];
    if (!w.empty() && w.front() == '*') {
      if (i >= got.size()) return std::nullopt;
      m.ranks.push_back(0);
      m.params.emplace_back(std::string(w.substr(1)), std::string(path.substr(offsets[i] - 1)));
      return m;
    }
    if (i >= got.size()) return std::nullopt;
    if (!w.empty() && w.front() == ':') {
      if (got[i].empty()) return std::nullopt;
      m.ranks.push_back(1);
      m.params.emplace_back(std::string(w.substr(1)), std::string(got[i]));
    } else {
      if (got[i] != w) return std::nullopt;
      m.ranks.push_back(2);
    }
  }
  if (wanted.size() != got.size()) return std::nullopt;
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  static const Table table;
  const auto [method, path] = fuzz::SplitFirstLine(fuzz::AsText(data, size));

  const std::optional<web::Router::Match> found = table.router.Find(method, path);

  std::optional<PatternMatch> best;
  const web::Router::Route* best_route = nullptr;
  for (const web::Router::Route& route : table.router.Routes()) {
    if (route.method != method) continue;
    std::optional<PatternMatch> m = MatchPattern(route.pattern, path);
    if (m && (!best || m->ranks > best->ranks)) {
      best = std::move(m);
      best_route = &route;
    }
  }

  FUZZ_CHECK(found.has_value() == best.has_value());
  if (!found) return 0;
  FUZZ_CHECK(found->chain == best_route->chain);
  FUZZ_CHECK(found->params == best->params);
  return 0;
}
