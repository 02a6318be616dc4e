// Figures over repeated timings, for the benchmarks' summaries: the least (also as the "min"
// statistic of a benchmark with repetitions) and the median. Both take a non-empty list.
#pragma once

#include <algorithm>
#include <vector>

namespace quelvor::bench {

inline double least(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

// The middle value, or the mean of the two middle values of an even count.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace quelvor::bench
