// What every benchmark here shares: repeated rounds bounded in count and
// time, and the median (with the fastest and slowest round) of a measure.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace brimol::bench {

using Stopwatch = std::chrono::steady_clock;

inline double nanosSince(Stopwatch::time_point start) {
  return std::chrono::duration<double, std::nano>(Stopwatch::now() - start).count();
}

// One measured step across rounds: durations in nanoseconds, or counts.
class Samples {
 public:
  void add(double value) { values_.push_back(value); }
  double median() const {
    std::vector<double> v = values_;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  double min() const { return *std::min_element(values_.begin(), values_.end()); }
  double max() const { return *std::max_element(values_.begin(), values_.end()); }
  size_t size() const { return values_.size(); }

 private:
  std::vector<double> values_;
};

// Rounds are bounded both ways: at least `minRounds` for a meaningful
// median, at most `maxRounds`, and no new round once `budget` is spent.
struct RoundLimits {
  int minRounds = 5;
  int maxRounds = 31;
  std::chrono::nanoseconds budget = std::chrono::seconds(3);
};

// Runs `round(i)` for bounded rounds after one unmeasured warm-up round
// (i = -1). Returns the number of measured rounds, or -1 when a round
// returned false.
template <class Round>
int runRounds(Round round, RoundLimits limits = {}) {
  if (!round(-1)) return -1;
  const auto start = Stopwatch::now();
  int rounds = 0;
  while (rounds < limits.maxRounds && (rounds < limits.minRounds || Stopwatch::now() - start < limits.budget)) {
    if (!round(rounds)) return -1;
    ++rounds;
  }
  return rounds;
}

}  // namespace brimol::bench
