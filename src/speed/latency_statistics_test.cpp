#include "speed/latency_statistics.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

struct LatencyCase {
  const char* name;
  std::vector<double> samples;  // in the order taken
  double ping;
  double jitter;
};

TEST(LatencyStatisticsTest, PingIsTheElementAtHalfTheCountAndJitterTheMeanStep) {
  const LatencyCase cases[] = {
      {"odd count: the median", {10, 30, 20}, 20, 15},
      {"one sample: no jitter", {12.345}, 12.345, 0},
      {"two samples: the upper one", {4, 2}, 4, 2},
      // Sorted: 1 2 3 4 5 6 7 8 9 10; index 5 is the sixth smallest, 6, not
      // the mean 5.5 of the two middle values.
      {"ten samples: the sixth smallest", {10, 1, 9, 2, 8, 3, 7, 4, 6, 5}, 6, 45.0 / 9},
      {"steady samples", {7.5, 7.5, 7.5, 7.5}, 7.5, 0},
      {"three-decimal samples", {0.051, 0.049, 0.050}, 0.050, 0.0015},
  };
  for (const LatencyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(pingOf(c.samples), c.ping);
    EXPECT_NEAR(jitterOf(c.samples), c.jitter, 1e-12);
  }
}

TEST(LatencyStatisticsTest, JitterFollowsTheOrderTakenNotTheSortedOrder) {
  // The same values in two orders: sorted they would step by 10 each time.
  EXPECT_DOUBLE_EQ(jitterOf({10, 20, 30}), 10);
  EXPECT_DOUBLE_EQ(jitterOf({10, 30, 20}), 15);
  EXPECT_DOUBLE_EQ(pingOf({10, 20, 30}), pingOf({30, 10, 20}));
}

}  // namespace
}  // namespace brimol
