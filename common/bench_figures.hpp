#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

// Figures the benchmarks print from their timed samples.
namespace quenda::bench {

using Clock = std::chrono::steady_clock;

// The sample below which `share` of them lie (0.5 the median, 0.9 the 90th percentile); 0 when
// there are none.
inline double percentile(std::vector<double> samples, double share) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<std::size_t>(share * static_cast<double>(samples.size()));
  return samples[std::min(index, samples.size() - 1)];
}

inline double median(std::vector<double> samples) {
  return percentile(std::move(samples), 0.5);
}

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace quenda::bench
