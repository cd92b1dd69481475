#pragma once
// Percentiles of measured request times, and the result line they end in.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace bench {

// The value below which the given share (0..1) of the samples fall, by the
// nearest-rank rule; 0 for no samples. Sorts the samples in place.
inline double PercentileMillis(std::vector<std::int64_t>& nanos, double share) {
  if (nanos.empty()) return 0;
  std::sort(nanos.begin(), nanos.end());
  double rank = std::ceil(share * static_cast<double>(nanos.size()));
  std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
  index = std::min(index, nanos.size() - 1);
  return static_cast<double>(nanos[index]) / 1e6;
}

// Prints the result line of a baseline program from every measured duration:
//   NAME threads=N seconds=S requests=R rate=R/S p50_ms=X p99_ms=Y
inline void PrintRateLine(const char* name, long threads, double seconds, std::vector<std::int64_t>& nanos) {
  const std::size_t requests = nanos.size();
  const double p50 = PercentileMillis(nanos, 0.50);
  const double p99 = PercentileMillis(nanos, 0.99);
  std::printf("%s threads=%ld seconds=%.2f requests=%zu rate=%.1f p50_ms=%.3f p99_ms=%.3f\n", name, threads,
              seconds, requests, static_cast<double>(requests) / seconds, p50, p99);
}

}  // namespace bench
