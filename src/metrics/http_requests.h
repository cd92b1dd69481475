#pragma once
// Answered HTTP requests: events_api_http_requests_total by route, method
// and status, and events_api_http_request_duration_seconds by route and
// method. The route is the pattern a request matched ("/api/events/:id"),
// never its path, and "unmatched" for a request that matched none, whose
// method is one of the usual ones or "other": the label sets stay bounded
// whatever clients send.
//
// Each route's recorder is made once, when counting starts; recording then
// costs a lookup in the recorder's own table and two atomic adds.
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/duration_histogram.h"
#include "metrics/registry.h"

namespace metrics {

// The requests of one route (one method and pattern), or of the requests
// with one method that matched no route.
class RouteRecorder {
 public:
  RouteRecorder(prometheus::Family<prometheus::Counter>& requests, DurationHistogram& latency, std::string route,
                std::string method);

  // One answered request. The counter of a status is looked up in the
  // family the first time the route answers with it, then kept.
  void Record(int status, std::chrono::nanoseconds took);

 private:
  static constexpr int kFirstStatus = 100;
  static constexpr int kLastStatus = 599;
  prometheus::Counter& CounterFor(int status);

  prometheus::Family<prometheus::Counter>& requests_;
  DurationHistogram& latency_;
  const std::string route_;
  const std::string method_;
  std::array<std::atomic<prometheus::Counter*>, kLastStatus - kFirstStatus + 1> by_status_{};
};

class RequestMetrics {
 public:
  explicit RequestMetrics(Registry& registry);

  // The recorder of a registered route; call before requests are served.
  RouteRecorder& Route(std::string_view method, std::string_view pattern);
  // The recorder of a request with this method that matched no route.
  RouteRecorder& Unmatched(std::string_view method) const;

  static constexpr std::string_view kUnmatched = "unmatched";

 private:
  std::unique_ptr<RouteRecorder> Make(std::string route, std::string method);

  Registry& registry_;
  prometheus::Family<prometheus::Counter>& requests_;
  std::vector<std::unique_ptr<RouteRecorder>> routes_;
  std::map<std::string, std::unique_ptr<RouteRecorder>, std::less<>> unmatched_;  // by method, fixed once made
};

}  // namespace metrics
