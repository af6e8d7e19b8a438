// The least and the median of a bench's runs.
#pragma once

#include <algorithm>
#include <vector>

namespace tallowby::bench {

struct Figures {
  double min;
  double median;
};

inline Figures figures(std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  const std::size_t n = runs.size();
  return {runs.front(), n % 2 ? runs[n / 2] : (runs[n / 2 - 1] + runs[n / 2]) / 2};
}

}  // namespace tallowby::bench
