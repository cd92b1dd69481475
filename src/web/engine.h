#pragma once
// The HTTP engine: the route table and the outer steps every request passes
// (request log, fault recovery, cross-origin step). Turns one parsed request
// into one answer; the server does the sockets.
#include <filesystem>
#include <string>
#include <string_view>

#include "metrics/http_requests.h"
#include "web/context.h"
#include "web/router.h"

namespace web {

class Engine;

// A path prefix with steps placed ahead of each route's own.
class RouteGroup {
 public:
  RouteGroup(Engine& engine, std::string prefix, Chain steps)
      : engine_(engine), prefix_(std::move(prefix)), steps_(std::move(steps)) {}

  void Handle(std::string_view method, std::string_view path, Chain chain, RouteOptions options = {});
  void GET(std::string_view path, Chain chain) { Handle("GET", path, std::move(chain)); }
  void HEAD(std::string_view path, Chain chain) { Handle("HEAD", path, std::move(chain)); }
  void POST(std::string_view path, Chain chain, RouteOptions options = {}) {
    Handle("POST", path, std::move(chain), options);
  }
  void PUT(std::string_view path, Chain chain) { Handle("PUT", path, std::move(chain)); }
  void DELETE(std::string_view path, Chain chain) { Handle("DELETE", path, std::move(chain)); }

 private:
  Engine& engine_;
  std::string prefix_;
  Chain steps_;
};

class Engine {
 public:
  void Handle(std::string_view method, std::string_view path, Chain chain, RouteOptions options = {}) {
    router_.Add(method, path, std::move(chain), options);
  }
  void GET(std::string_view path, Chain chain, RouteOptions options = {}) {
    Handle("GET", path, std::move(chain), options);
  }
  void HEAD(std::string_view path, Chain chain, RouteOptions options = {}) {
    Handle("HEAD", path, std::move(chain), options);
  }
  RouteGroup Group(std::string prefix, Chain steps = {}) { return RouteGroup(*this, std::move(prefix), std::move(steps)); }
  // Every route, in the order registered.
  const std::vector<Router::Route>& Routes() const { return router_.Routes(); }

  // The whole way of one request: trailing-slash redirect, or the outer
  // steps, then the route's chain or the plain-text 404.
  // `body_file` holds the body of a route that streams it to disk.
  Response Serve(const HttpRequest& request, const std::string& peer,
                 const std::filesystem::path& body_file = {}) const;

  // The options of the route for this method and request target, when one
  // matches; read before the body is.
  std::optional<RouteOptions> RouteFor(std::string_view method, std::string_view target) const;

  // For a route that takes its body only from callers its chain lets
  // through: the chain's steps before its handler, run on the head alone.
  // Nothing when they pass (the request is then served as usual, its body
  // read), else their refusal after the outer steps, with the connection to
  // be closed after it.
  std::optional<Response> Admit(const HttpRequest& head, const std::string& peer) const;

  // The answer to a request whose body will not be read (too large, or no
  // room for it now): {"error": error} with `status`, after the outer steps,
  // so it is logged and carries the cross-origin headers. The connection
  // closes after it.
  Response Refuse(const HttpRequest& head, const std::string& peer, int status, std::string_view error) const;

  // From now on, counts each request that the request log shows, with its
  // status and the time the log shows, under the route it matched
  // (metrics/http_requests.h). Called once every route is registered and
  // before requests are served; without it nothing is counted.
  void CountRequests(metrics::RequestMetrics& requests);

 private:
  Response RunOuterSteps(const HttpRequest& request, std::string path, std::string raw_query,
                         const std::string& peer, const std::filesystem::path& body_file,
                         metrics::RouteRecorder* recorder, const std::function<void(Context&)>& inner,
                         bool logged = true) const;
  // Where a request is counted: its route's recorder, or the one of
  // unmatched requests; nothing while requests are not counted.
  metrics::RouteRecorder* RecorderFor(const std::optional<Router::Match>& match, std::string_view method) const;

  Router router_;
  metrics::RequestMetrics* requests_ = nullptr;
  std::vector<metrics::RouteRecorder*> route_recorders_;  // by Router::Match::route
};

}  // namespace web
