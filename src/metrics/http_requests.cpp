/*
 * Counts and times answered requests through one recorder per route and method. RequestMetrics
 * makes the recorders for unmatched requests in its constructor and the others on each Route call.
 * Record then picks the counter for the status and adds the duration to the recorder's histogram.
 * Route grows a list without a lock, so it must not run alongside other Route calls.
 */
#include "metrics/http_requests.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>

namespace metrics {

namespace {

constexpr const char* kRequestsName = "events_api_http_requests_total";
constexpr const char* kLatencyName = "events_api_http_request_duration_seconds";

// The methods an unmatched request is counted under by name; any other is "other".
constexpr std::string_view kKnownMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"};
constexpr std::string_view kOtherMethod = "other";

}  // namespace

RouteRecorder::RouteRecorder(prometheus::Family<prometheus::Counter>& requests, DurationHistogram& latency,
                             std::string route, std::string method)
    : requests_(requests), latency_(latency), route_(std::move(route)), method_(std::move(method)) {}

void RouteRecorder::Record(int status, std::chrono::nanoseconds took) {
  CounterFor(status).Increment();
  latency_.Observe(took);
}

prometheus::Counter& RouteRecorder::CounterFor(int status) {
  // A lambda, so the label strings are built only when the family has to be asked.
  auto labels = [&] { return Labels{{"route", route_}, {"method", method_}, {"status", std::to_string(status)}}; };
  // A status outside 100 to 599 has no slot and asks the family each time; 404 uses slot 304.
  if (status < kFirstStatus || status > kLastStatus) return requests_.Add(labels());
  std::atomic<prometheus::Counter*>& slot = by_status_[static_cast<std::size_t>(status - kFirstStatus)];
  // Acquire pairs with the release store below: a thread that sees the pointer also sees the
  // finished counter.
  prometheus::Counter* counter = slot.load(std::memory_order_acquire);
  if (counter) return *counter;
  // The family hands every caller the same child for the same labels, so
  // two threads filling the slot at once store the same pointer.
  counter = &requests_.Add(labels());
  slot.store(counter, std::memory_order_release);
  return *counter;
}

RequestMetrics::RequestMetrics(Registry& registry)
    : registry_(registry),
      requests_(registry.CounterFamily(kRequestsName, "HTTP requests answered, by route pattern, method and status")) {
  for (std::string_view method : kKnownMethods) unmatched_.emplace(method, Make(std::string(kUnmatched), std::string(method)));
  unmatched_.emplace(kOtherMethod, Make(std::string(kUnmatched), std::string(kOtherMethod)));
}

RouteRecorder& RequestMetrics::Route(std::string_view method, std::string_view pattern) {
  routes_.push_back(Make(std::string(pattern), std::string(method)));
  // The reference outlives later growth of routes_, since the vector moves only the owning
  // pointers.
  return *routes_.back();
}

RouteRecorder& RequestMetrics::Unmatched(std::string_view method) const {
  // The match is exact, so "get" counts as "other".
  auto known = unmatched_.find(method);
  if (known != unmatched_.end()) return *known->second;
  // Cannot miss: the constructor always adds this entry.
  return *unmatched_.find(kOtherMethod)->second;
}

std::unique_ptr<RouteRecorder> RequestMetrics::Make(std::string route, std::string method) {
  // Copies both strings before they are moved into the recorder below.
  Labels labels{{"route", route}, {"method", method}};
  DurationHistogram& latency = registry_.Histogram(
      kLatencyName, "Time taken to make the answer, as the request log shows it, by route pattern and method", labels);
  return std::make_unique<RouteRecorder>(requests_, latency, std::move(route), std::move(method));
}

}  // namespace metrics
