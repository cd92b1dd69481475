/*
 * Splits a server's metrics over two collectables: prometheus-cpp's own registry for labelled
 * counter families, and Readings for duration histograms and values fetched by callback. The
 * registering methods forward to one or the other, and Collectables hands both to the listener. A
 * scrape calls Readings::Collect, which builds its metric families afresh under the mutex that
 * registration also takes. Callers record into a histogram through the reference they got when
 * registering it, without passing through Readings again.
 */
#include "metrics/registry.h"

#include <prometheus/collectable.h>
#include <prometheus/counter.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>

#include <mutex>

namespace metrics {

namespace {

struct ReadValue {
  Labels labels;
  Registry::Read read;
};

struct ReadFamily {
  std::string name;
  std::string help;
  prometheus::MetricType type;
  std::vector<ReadValue> values;
};

struct HistogramFamily {
  std::string name;
  std::string help;
  std::vector<std::pair<Labels, std::unique_ptr<DurationHistogram>>> histograms;
};

void SetLabels(prometheus::ClientMetric& metric, const Labels& labels) {
  for (const auto& [name, value] : labels) metric.label.push_back({name, value});
}

// Searches linearly and appends an entry when the name is new, so registering one name twice with
// different labels gives one family with two members. The reference holds only until the vector
// next grows; callers use it at once, under the lock.
template <class Family>
Family& Named(std::vector<Family>& families, const std::string& name) {
  for (Family& family : families)
    if (family.name == name) return family;
  families.emplace_back();
  families.back().name = name;
  return families.back();
}

}  // namespace

// The histograms and the values read when scraped, made into metric
// families at each scrape.
class Registry::Readings : public prometheus::Collectable {
 public:
  DurationHistogram& AddHistogram(const std::string& name, const std::string& help, const Labels& labels,
                                  const DurationHistogram::Bounds& bounds) {
    std::lock_guard lock(mutex_);
    HistogramFamily& family = Named(histograms_, name);
    // The latest registration's help text applies to the whole family.
    family.help = help;
    // Each histogram has its own heap allocation, so the returned reference stays valid when
    // either vector grows and moves its elements.
    family.histograms.emplace_back(labels, std::make_unique<DurationHistogram>(bounds));
    return *family.histograms.back().second;
  }

  void AddRead(const std::string& name, const std::string& help, prometheus::MetricType type, Read read,
               const Labels& labels) {
    std::lock_guard lock(mutex_);
    ReadFamily& family = Named(reads_, name);
    family.help = help;
    family.type = type;
    family.values.push_back({labels, std::move(read)});
  }

  std::vector<prometheus::MetricFamily> Collect() const override {
    // Held while the read callbacks run as well, and std::mutex is not recursive: a callback that
    // registers a histogram, gauge or counter value here would deadlock, and a slow one holds up
    // registration.
    std::lock_guard lock(mutex_);
    std::vector<prometheus::MetricFamily> out;
    for (const HistogramFamily& family : histograms_) {
      prometheus::MetricFamily collected = CollectHistograms(family);
      // A family whose histograms are all still without observations is left out entirely, name
      // and help included.
      if (!collected.metric.empty()) out.push_back(std::move(collected));
    }
    // Read families have no such filter: a value of 0 is still reported.
    for (const ReadFamily& family : reads_) out.push_back(CollectReads(family));
    return out;
  }

 private:
  static prometheus::MetricFamily CollectHistograms(const HistogramFamily& family) {
    prometheus::MetricFamily out{family.name, family.help, prometheus::MetricType::Histogram, {}};
    for (const auto& [labels, histogram] : family.histograms) {
      prometheus::ClientMetric metric;
      // Has to come before the check below, which reads the sample count it fills in.
      histogram->CollectInto(metric);
      // A histogram shows once it has an observation, as a counter child
      // shows once it has been made: a route never asked for adds nothing.
      if (metric.histogram.sample_count == 0) continue;
      SetLabels(metric, labels);
      out.metric.push_back(std::move(metric));
    }
    return out;
  }

  static prometheus::MetricFamily CollectReads(const ReadFamily& family) {
    prometheus::MetricFamily out{family.name, family.help, family.type, {}};
    for (const ReadValue& value : family.values) {
      prometheus::ClientMetric metric;
      SetLabels(metric, value.labels);
      double now = value.read();
      // ClientMetric has a separate member for each metric type, and the serializer reads the one
      // that matches the family's type.
      if (family.type == prometheus::MetricType::Counter) metric.counter.value = now;
      else metric.gauge.value = now;
      out.metric.push_back(std::move(metric));
    }
    return out;
  }

  // Guards both vectors; mutable because Collect is const.
  mutable std::mutex mutex_;
  std::vector<HistogramFamily> histograms_;
  std::vector<ReadFamily> reads_;
};

Registry::Registry()
    : families_(std::make_shared<prometheus::Registry>()), readings_(std::make_shared<Readings>()) {}

Registry::~Registry() = default;

prometheus::Family<prometheus::Counter>& Registry::CounterFamily(const std::string& name, const std::string& help) {
  return prometheus::BuildCounter().Name(name).Help(help).Register(*families_);
}

DurationHistogram& Registry::Histogram(const std::string& name, const std::string& help, const Labels& labels,
                                       const DurationHistogram::Bounds& bounds) {
  return readings_->AddHistogram(name, help, labels, bounds);
}

void Registry::Gauge(const std::string& name, const std::string& help, Read read, const Labels& labels) {
  readings_->AddRead(name, help, prometheus::MetricType::Gauge, std::move(read), labels);
}

void Registry::Counter(const std::string& name, const std::string& help, Read read, const Labels& labels) {
  readings_->AddRead(name, help, prometheus::MetricType::Counter, std::move(read), labels);
}

// The returned pointers share ownership with the registry.
std::vector<std::shared_ptr<prometheus::Collectable>> Registry::Collectables() const {
  return {families_, readings_};
}

}  // namespace metrics
