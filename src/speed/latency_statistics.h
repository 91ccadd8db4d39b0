// Ping and jitter from the connection times of a speed test's latency
// probes, in milliseconds.
#pragma once

#include <vector>

namespace brimol {

// The element at index count / 2 of the samples sorted ascending: the median
// of an odd count, the upper of the two middle values of an even count.
// REQUIRES: !samples.empty()
double pingOf(const std::vector<double>& samples);

// The mean absolute difference between consecutive samples, in the order
// they were taken; 0 for a single sample.
// REQUIRES: !samples.empty()
double jitterOf(const std::vector<double>& samples);

}  // namespace brimol
