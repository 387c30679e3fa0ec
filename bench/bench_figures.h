#pragma once
// What the benches print beside their figures: the median of a series and the machine's
// load average at the moment.

#include <algorithm>
#include <cstdio>
#include <vector>

namespace zv::bench {

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The one-minute load average; 0 where /proc cannot be read.
inline double load_average() {
  double one = 0.0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = 0.0;
    std::fclose(f);
  }
  return one;
}

}  // namespace zv::bench
