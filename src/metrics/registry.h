#pragma once
// Every metric of one server, in the Prometheus text exposition format once
// the listener (metrics/listener.h) serves them. Three kinds:
// - labelled counter families (prometheus-cpp): a caller looks up a child
//   once and keeps it; counting is an atomic add;
// - duration histograms (metrics/duration_histogram.h), also lock-free;
// - values another part keeps already (connections in use, live hubs), read
//   through a callback only when the metrics are scraped, so they cost
//   nothing in between.
// Anything that wants its figures on /metrics registers them here; names
// take the "events_api_" prefix. Registering is thread-safe and may happen
// while the listener serves; a callback runs on the listener's thread and
// must be safe to call from there for as long as the registry lives.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "metrics/duration_histogram.h"

namespace prometheus {
class Collectable;
class Counter;
class Registry;
template <typename T>
class Family;
}  // namespace prometheus

namespace metrics {

using Labels = std::map<std::string, std::string>;

class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // A family of counters told apart by labels; the same family for the same name.
  prometheus::Family<prometheus::Counter>& CounterFamily(const std::string& name, const std::string& help);

  // A histogram of durations with these labels; the family is made by the
  // first histogram of that name. It lives as long as the registry and is
  // scraped from its first observation on.
  DurationHistogram& Histogram(const std::string& name, const std::string& help, const Labels& labels,
                               const DurationHistogram::Bounds& bounds = LatencyBounds());

  // A value read when scraped: one that goes up and down, or one that only
  // ever grows (a count or a total of seconds kept elsewhere).
  using Read = std::function<double()>;
  void Gauge(const std::string& name, const std::string& help, Read read, const Labels& labels = {});
  void Counter(const std::string& name, const std::string& help, Read read, const Labels& labels = {});

  // What the listener serves, all of it.
  std::vector<std::shared_ptr<prometheus::Collectable>> Collectables() const;

  class Readings;

 private:
  std::shared_ptr<prometheus::Registry> families_;
  std::shared_ptr<Readings> readings_;
};

}  // namespace metrics
