// Durations land in the first bucket whose bound they do not pass, and the
// collected buckets are cumulative, in seconds, ending with "+Inf".
#include <gtest/gtest.h>

#include <prometheus/client_metric.h>

#include <limits>

#include "metrics/duration_histogram.h"

namespace {

using namespace std::chrono_literals;

TEST(DurationHistogramTest, CountsEachDurationInItsBucketCumulatively) {
  metrics::DurationHistogram histogram({1ms, 10ms, 10s});
  const std::chrono::nanoseconds observed[] = {0ns, 1ms, 1ms + 1ns, 10ms, 2s, 10s + 1ns, -5ns};
  for (auto took : observed) histogram.Observe(took);

  prometheus::ClientMetric metric;
  histogram.CollectInto(metric);
  const auto& buckets = metric.histogram.bucket;
  ASSERT_EQ(buckets.size(), 4u);
  struct Expected {
    double bound;
    std::uint64_t cumulative;
  } expected[] = {{0.001, 3}, {0.01, 5}, {10, 6}, {std::numeric_limits<double>::infinity(), 7}};
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    EXPECT_DOUBLE_EQ(buckets[i].upper_bound, expected[i].bound) << i;
    EXPECT_EQ(buckets[i].cumulative_count, expected[i].cumulative) << i;
  }
  EXPECT_EQ(metric.histogram.sample_count, 7u);
  EXPECT_DOUBLE_EQ(metric.histogram.sample_sum, 0.001 + 0.001000001 + 0.01 + 2 + 10.000000001);
}

}  // namespace
