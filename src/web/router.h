#pragma once
// Routes by method and path pattern. A ":name" segment matches one non-empty
// path segment; a final "*name" matches the rest of the path (from its "/").
// Static segments win over parameters, parameters over the rest-of-path.
//
// Registration is strict: a parameter whose name differs from the one an
// earlier route has at the same place, or a method and pattern registered
// twice, throws std::logic_error naming both routes, so a mistake in the
// route table stops start-up instead of handing a handler an empty parameter.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/context.h"

namespace web {

// How a route takes its request body.
struct RouteOptions {
  // Stream the body to a temporary file (Context::BodyFile) instead of
  // holding it in memory; for large uploads.
  bool body_to_file = false;
  // The handler never touches the database (files, documents): it runs on a
  // small pool of its own, so it answers while every other handler thread
  // waits on a database that does not.
  bool without_database = false;
  // A health probe, polled by machines: no user traffic, so the request
  // log leaves it out.
  bool probe = false;
};

class Router {
 public:
  struct Match {
    const Chain* chain = nullptr;
    std::size_t route = 0;  // its place in Routes()
    RouteOptions options;
    std::vector<std::pair<std::string, std::string>> params;
  };

  // A registered route, as the API description lists it.
  struct Route {
    std::string method;
    std::string pattern;
    const Chain* chain = nullptr;
  };

  void Add(std::string_view method, std::string_view pattern, Chain chain, RouteOptions options = {});
  std::optional<Match> Find(std::string_view method, std::string_view path) const;
  // Whether any route is registered for the method at all.
  bool HasMethod(std::string_view method) const { return trees_.count(std::string(method)) > 0; }
  // Every route, in the order registered.
  const std::vector<Route>& Routes() const { return routes_; }

 private:
  // A parameter edge of the tree: its name and the route that named it first.
  struct Node;
  struct ParamEdge {
    std::string name;
    std::string first_pattern;
    std::unique_ptr<Node> node;
  };
  struct Node {
    std::map<std::string, std::unique_ptr<Node>, std::less<>> children;
    std::optional<ParamEdge> param;
    std::optional<ParamEdge> rest;
    std::optional<Chain> chain;
    std::size_t route = 0;  // the place of `chain`'s route in routes_
    RouteOptions options;
  };
  static Node& ParamChild(std::optional<ParamEdge>& edge, std::string_view name, std::string_view method,
                          std::string_view pattern);
  static bool Walk(const Node& node, const std::vector<std::string_view>& segments, std::size_t i,
                   std::string_view path, std::vector<std::size_t>& offsets, Match& match);

  std::map<std::string, Node, std::less<>> trees_;
  std::vector<Route> routes_;
};

// Splits "/a/b/" into {"a","b",""}; offsets[i] is where segment i starts.
std::vector<std::string_view> SplitPath(std::string_view path, std::vector<std::size_t>* offsets = nullptr);

}  // namespace web
