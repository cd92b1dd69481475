/*
 * Sorts durations into buckets using relaxed atomics, which suffice because no other data is
 * published through them. Observe raises one bucket and the sum; CollectInto turns the separate
 * counts into running totals and nanoseconds into seconds. The bounds never change after
 * construction, so threads read them without a lock.
 */
#include "metrics/duration_histogram.h"

#include <prometheus/client_metric.h>

#include <algorithm>
#include <limits>

namespace metrics {

using std::chrono::milliseconds;

// The array is sized from bounds_, not the moved-from parameter; this relies on bounds_ being
// declared before counts_.
DurationHistogram::DurationHistogram(Bounds bounds)
    : bounds_(std::move(bounds)), counts_(new std::atomic<std::uint64_t>[bounds_.size() + 1]) {
  for (std::size_t i = 0; i <= bounds_.size(); ++i) counts_[i].store(0, std::memory_order_relaxed);
}

void DurationHistogram::Observe(std::chrono::nanoseconds took) {
  // A negative count would wrap to a huge value in the unsigned sum.
  if (took.count() < 0) took = std::chrono::nanoseconds(0);
  // The first bucket whose bound is at least `took` (bounds are inclusive).
  std::size_t bucket = static_cast<std::size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), took) - bounds_.begin());
  // With LatencyBounds, 5 ms lands in slot 2, 6 ms in slot 3, and 11 s in the extra slot 13.
  counts_[bucket].fetch_add(1, std::memory_order_relaxed);
  sum_ns_.fetch_add(static_cast<std::uint64_t>(took.count()), std::memory_order_relaxed);
}

void DurationHistogram::CollectInto(prometheus::ClientMetric& metric) const {
  std::uint64_t cumulative = 0;
  auto& histogram = metric.histogram;
  histogram.bucket.clear();
  for (std::size_t i = 0; i <= bounds_.size(); ++i) {
    // Counts 3, 1, 2 are reported as 3, 4, 6.
    cumulative += counts_[i].load(std::memory_order_relaxed);
    prometheus::ClientMetric::Bucket bucket;
    bucket.cumulative_count = cumulative;
    bucket.upper_bound = i < bounds_.size() ? std::chrono::duration<double>(bounds_[i]).count()
                                            : std::numeric_limits<double>::infinity();
    histogram.bucket.push_back(bucket);
  }
  histogram.sample_count = cumulative;
  histogram.sample_sum = static_cast<double>(sum_ns_.load(std::memory_order_relaxed)) / 1e9;
}

const DurationHistogram::Bounds& LatencyBounds() {
  static const DurationHistogram::Bounds bounds{
      milliseconds(1),   milliseconds(2),   milliseconds(5),    milliseconds(10),   milliseconds(25),
      milliseconds(50),  milliseconds(100), milliseconds(250),  milliseconds(500),  milliseconds(1000),
      milliseconds(2500), milliseconds(5000), milliseconds(10000)};
  return bounds;
}

}  // namespace metrics
