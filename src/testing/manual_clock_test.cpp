/*
 * Drives ManualClock from the test thread while std::async runs a sleeper. Each test first calls
 * awaitSleepers, so the sleeper is waiting before time moves. The tests then check that only the
 * steady clock's advance wakes a sleeper, and that a stop ends the wait with false.
 */
#include "testing/manual_clock.h"

#include <future>

#include <gtest/gtest.h>

namespace brimol {
namespace {

using namespace std::chrono_literals;

TEST(ManualClockTest, SleeperWakesOnlyWhenTimeReachesItsDeadline) {
  ManualClock clock(Instant::fromUnix(1000, 0));
  std::stop_source stop;
  auto slept = std::async(std::launch::async, [&] { return clock.sleepFor(3s, stop.get_token()); });
  clock.awaitSleepers(1);
  clock.advance(2s);
  // Two of the three seconds have passed, so the sleeper must still be waiting after 50 ms.
  EXPECT_EQ(slept.wait_for(50ms), std::future_status::timeout);
  clock.advance(1s);
  EXPECT_TRUE(slept.get());
  EXPECT_EQ(clock.now(), Instant::fromUnix(1003, 0));
}

TEST(ManualClockTest, StopCutsTheSleepShort) {
  ManualClock clock(Instant::fromUnix(1000, 0));
  std::stop_source stop;
  auto slept = std::async(std::launch::async, [&] { return clock.sleepFor(1h, stop.get_token()); });
  clock.awaitSleepers(1);
  stop.request_stop();
  EXPECT_FALSE(slept.get());
  EXPECT_FALSE(clock.sleepFor(1s, stop.get_token()));  // already stopped: no wait
}

TEST(ManualClockTest, ZeroAndNegativeWaitsReturnAtOnce) {
  ManualClock clock(Instant::fromUnix(1000, 0));
  std::stop_source stop;
  EXPECT_TRUE(clock.sleepFor(0s, stop.get_token()));
  EXPECT_TRUE(clock.sleepFor(-5s, stop.get_token()));
}

// A correction of the system clock moves what is shown, never a wait.
TEST(ManualClockTest, SettingTheWallClockMovesNoDeadline) {
  ManualClock clock(Instant::fromUnix(10'000, 0));
  std::stop_source stop;
  auto slept = std::async(std::launch::async, [&] { return clock.sleepFor(60s, stop.get_token()); });
  clock.awaitSleepers(1);
  const SteadyTime steadyBefore = clock.steadyNow();
  // set moves only the wall clock, so the steady time and the sleeper's 60 s deadline stay where
  // they were.
  clock.set(Instant::fromUnix(10'000 - 3600, 0));  // an hour back
  EXPECT_EQ(clock.steadyNow(), steadyBefore);
  clock.set(Instant::fromUnix(10'000 + 3600, 0));  // an hour on
  EXPECT_EQ(slept.wait_for(50ms), std::future_status::timeout);
  clock.advance(60s);
  EXPECT_TRUE(slept.get());
  // The wall time was set to 10 000 + 3600, and the 60 s advance then makes it 13 660.
  EXPECT_EQ(clock.now(), Instant::fromUnix(10'000 + 3660, 0));
  EXPECT_EQ(clock.steadyNow() - steadyBefore, 60s);
}

}  // namespace
}  // namespace brimol
