/*
 * Turns a parsed request into a response: the target is split and decoded, the router looks up the
 * path, and the matched chain runs inside the cross-origin step and fault recovery, followed by
 * the header check, the log and the counters. Serve and Refuse share these steps through
 * RunOuterSteps, while Admit goes through them itself because it must be able to return nothing.
 * Routes have to be registered before CountRequests, since recorders are found by a route's index.
 */
#include "web/engine.h"

#include <chrono>

#include "web/cors.h"
#include "web/header_guard.h"
#include "web/recovery.h"
#include "web/request_log.h"
#include "web/url.h"

namespace web {

namespace {

std::string_view StatusText(int status) {
  return status == 301 ? "Moved Permanently" : "Temporary Redirect";
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The same path with its final "/" added or removed.
std::string ToggleTrailingSlash(std::string_view path) {
  // The size check keeps "/" from becoming an empty path; "/a/" gives "/a", and "/a" gives "/a/".
  if (path.size() > 1 && path.back() == '/') return std::string(path.substr(0, path.size() - 1));
  return std::string(path) + "/";
}

Response Redirect(std::string_view method, std::string location) {
  Response r;
  // Clients may turn another method into GET on a 301; a 307 makes them repeat the same method and
  // body.
  r.status = method == "GET" ? 301 : 307;
  r.headers.emplace_back("Location", location);
  if (method == "GET" || method == "HEAD") {
    r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    r.body = "<a href=\"" + HtmlEscape(location) + "\">" + std::string(StatusText(r.status)) + "</a>.\n\n";
  }
  return r;
}

Response BadRequest() {
  Response r;
  r.status = 400;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body = "400 Bad Request";
  r.close = true;
  return r;
}

// A request target's decoded path and its raw query; nothing when the path
// does not decode.
struct Target {
  std::string path;
  std::string raw_query;
};
std::optional<Target> SplitTarget(std::string_view target) {
  std::size_t q = target.find('?');
  // Split before decoding, so a "?" written as %3F stays in the path. Without a "?", q is npos and
  // substr takes the whole target.
  auto path = DecodePath(target.substr(0, q));
  if (!path) return std::nullopt;
  return Target{std::move(*path), q == std::string_view::npos ? "" : std::string(target.substr(q + 1))};
}

bool IsAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

}  // namespace

void RouteGroup::Handle(std::string_view method, std::string_view path, Chain chain, RouteOptions options) {
  // Copied, not moved, because the group puts the same steps ahead of each route registered
  // through it.
  Chain full = steps_;
  full.insert(full.end(), std::make_move_iterator(chain.begin()), std::make_move_iterator(chain.end()));
  engine_.Handle(method, prefix_ + std::string(path), std::move(full), options);
}

std::optional<RouteOptions> Engine::RouteFor(std::string_view method, std::string_view target) const {
  auto split = SplitTarget(target);
  if (!split) return std::nullopt;
  auto match = router_.Find(method, split->path);
  if (!match) return std::nullopt;
  return match->options;
}

Response Engine::Serve(const HttpRequest& request, const std::string& peer,
                       const std::filesystem::path& body_file) const {
  std::string_view target = request.target();
  auto split = SplitTarget(target);
  // A target such as "*" also ends here, before the outer steps, so it is neither logged nor
  // counted.
  if (!split || !IsAbsolute(split->path)) return BadRequest();
  std::string& path = split->path;
  std::string& raw_query = split->raw_query;
  std::string_view method = request.method_string();

  auto match = router_.Find(method, path);
  if (!match && router_.HasMethod(method) && path != "/") {
    std::string other = ToggleTrailingSlash(path);
    // Redirects only when the other form has a route, so a client is not sent on to a second 404.
    if (router_.Find(method, other)) {
      // The lookup used the decoded path, so it is encoded again for Location; the query was never
      // decoded and goes back as it came.
      Response redirect = Redirect(method, EncodePath(other) + (raw_query.empty() ? "" : "?" + raw_query));
      // This answer skips RunOuterSteps, so its headers, built from the client's own target, are
      // checked here.
      GuardHeaders(redirect, method, target);
      return redirect;
    }
  }

  // The health probes are polled every second: neither logged nor counted.
  const bool logged = !match || !match->options.probe;
  metrics::RouteRecorder* recorder = logged ? RecorderFor(match, method) : nullptr;
  return RunOuterSteps(
      request, std::move(path), std::move(raw_query), peer, body_file, recorder,
      [&](Context& c) {
        if (!match) return AnswerNotFound(c);
        c.Params() = std::move(match->params);
        for (const Step& step : *match->chain) {
          step(c);
          // This is how a step ahead of the handler keeps it from running: it answers, and the
          // rest of the chain is skipped.
          if (c.Answered()) break;
        }
      },
      logged);
}

std::optional<Response> Engine::Admit(const HttpRequest& head, const std::string& peer) const {
  std::string_view target = head.target();
  auto split = SplitTarget(target);
  if (!split) return std::nullopt;
  auto match = router_.Find(head.method_string(), split->path);
  // The last step is the handler, so a chain of one has nothing to ask before the body is read.
  if (!match || match->chain->size() < 2) return std::nullopt;

  Context c(head, std::move(split->path), std::move(split->raw_query), peer);
  c.Params() = std::move(match->params);
  auto started = std::chrono::steady_clock::now();
  RecoverFaults(c, [&] {
    ApplyCors(c);
    // Stops short of the handler: of three steps at most the first two run. When they pass, Serve
    // runs the whole chain, so these steps must bear running twice for one request.
    for (auto step = match->chain->begin(); !c.Answered() && step + 1 != match->chain->end(); ++step) (*step)(c);
  });
  // A pass leaves no log line and no count here, because Serve adds both for the same request.
  if (!c.Answered()) return std::nullopt;
  GuardHeaders(c.response(), c.Method(), target);
  auto took = std::chrono::steady_clock::now() - started;
  LogRequest(c, took);
  if (auto* recorder = RecorderFor(match, head.method_string())) recorder->Record(c.response().status, took);
  Response refused = std::move(c.response());
  refused.close = true;
  return refused;
}

Response Engine::Refuse(const HttpRequest& head, const std::string& peer, int status, std::string_view error) const {
  auto split = SplitTarget(head.target());
  if (!split || !IsAbsolute(split->path)) return BadRequest();
  // Testing requests_ first saves the route lookup when nothing is counted.
  metrics::RouteRecorder* recorder =
      requests_ ? RecorderFor(router_.Find(head.method_string(), split->path), head.method_string()) : nullptr;
  Response refused = RunOuterSteps(head, std::move(split->path), std::move(split->raw_query), peer, {}, recorder,
                                   [&](Context& c) { c.Error(status, error); });
  refused.close = true;
  return refused;
}

// The request log, fault recovery and the cross-origin step around `inner`;
// the answer's headers are checked last.
Response Engine::RunOuterSteps(const HttpRequest& request, std::string path, std::string raw_query,
                               const std::string& peer, const std::filesystem::path& body_file,
                               metrics::RouteRecorder* recorder, const std::function<void(Context&)>& inner,
                               bool logged) const {
  Context c(request, std::move(path), std::move(raw_query), peer, body_file);
  auto started = std::chrono::steady_clock::now();
  RecoverFaults(c, [&] {
    ApplyCors(c);
    if (c.Answered()) return;
    inner(c);
  });
  // Comes before the log and the counters, so an answer replaced by a 500 is recorded with the
  // status that is really sent.
  GuardHeaders(c.response(), c.Method(), request.target());
  auto took = std::chrono::steady_clock::now() - started;
  if (logged) LogRequest(c, took);
  if (recorder) recorder->Record(c.response().status, took);
  return std::move(c.response());
}

void Engine::CountRequests(metrics::RequestMetrics& requests) {
  // Rebuilt in the order of Routes(), which Match::route indexes. A route added afterwards would
  // have no entry, and RecorderFor does not check the index.
  route_recorders_.clear();
  for (const Router::Route& route : router_.Routes()) route_recorders_.push_back(&requests.Route(route.method, route.pattern));
  // Only the address is kept, so the metrics must outlive the serving of requests.
  requests_ = &requests;
}

metrics::RouteRecorder* Engine::RecorderFor(const std::optional<Router::Match>& match, std::string_view method) const {
  if (!requests_) return nullptr;
  if (!match) return &requests_->Unmatched(method);
  return route_recorders_[match->route];
}

}  // namespace web
