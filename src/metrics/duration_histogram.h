#pragma once
// A histogram of durations that any number of threads add to without a lock:
// one atomic count per bucket and an atomic sum in nanoseconds. A scrape
// reads the counts one by one, so it may see an observation in one bucket
// and not yet in the sum; the total count is the sum of the buckets it read,
// so the "+Inf" bucket and the count always agree.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace prometheus {
struct ClientMetric;
}

namespace metrics {

class DurationHistogram {
 public:
  using Bounds = std::vector<std::chrono::nanoseconds>;

  // `bounds`: the upper bounds of the buckets, ascending; a last bucket
  // without bound ("+Inf") follows them.
  explicit DurationHistogram(Bounds bounds);

  void Observe(std::chrono::nanoseconds took);

  // The buckets (cumulative, bounds in seconds), count and sum in seconds.
  void CollectInto(prometheus::ClientMetric& metric) const;

 private:
  const Bounds bounds_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;  // one per bound, then the one above them all
  std::atomic<std::uint64_t> sum_ns_{0};
};

// Request latencies: 1 ms to 10 s, about three buckets per tenfold.
const DurationHistogram::Bounds& LatencyBounds();

}  // namespace metrics
