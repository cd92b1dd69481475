#pragma once
// Percentiles of measured request times.
#include <algorithm>
#include <cmath>
#include <cstdint>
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

}  // namespace bench
