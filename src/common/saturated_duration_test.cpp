/*
 * Checks saturatedNanoseconds on small durations of either sign and on minute counts just below
 * and just above the int64 nanosecond limit. It also covers int extremes that a plain
 * duration_cast would wrap.
 */
#include "common/saturated_duration.h"

#include <climits>

#include <gtest/gtest.h>

namespace brimol {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;

TEST(SaturatedDurationTest, ConvertsInRangeAndSaturatesBeyondIt) {
  EXPECT_EQ(saturatedNanoseconds(minutes(5)), nanoseconds(300'000'000'000));
  EXPECT_EQ(saturatedNanoseconds(minutes(-1)), nanoseconds(-60'000'000'000));
  // About 153 million minutes fit in a nanosecond count.
  EXPECT_EQ(saturatedNanoseconds(minutes(153'000'000)), minutes(153'000'000));
  EXPECT_EQ(saturatedNanoseconds(minutes(154'000'000)), nanoseconds::max());
  // INT_MAX minutes is about 1.3e20 ns, far past the roughly 9.2e18 that an int64 holds.
  EXPECT_EQ(saturatedNanoseconds(minutes(INT_MAX)), nanoseconds::max());
  EXPECT_EQ(saturatedNanoseconds(minutes(INT_MIN)), nanoseconds::min());
  EXPECT_EQ(saturatedNanoseconds(hours(INT_MAX)), nanoseconds::max());
}

}  // namespace
}  // namespace brimol
