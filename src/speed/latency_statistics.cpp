/*
 * Computes ping as the element at index count / 2 of a sorted copy of the samples, and jitter as
 * the mean absolute step between samples in the order taken.
 */
#include "speed/latency_statistics.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace brimol {

double pingOf(const std::vector<double>& samples) {
  assert(!samples.empty());
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  return sorted[sorted.size() / 2];
}

double jitterOf(const std::vector<double>& samples) {
  assert(!samples.empty());
  if (samples.size() < 2) return 0;
  double sum = 0;
  for (size_t i = 1; i < samples.size(); ++i) sum += std::abs(samples[i] - samples[i - 1]);
  return sum / static_cast<double>(samples.size() - 1);
}

}  // namespace brimol
