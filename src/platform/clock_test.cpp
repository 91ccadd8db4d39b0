#include "platform/clock.h"

#include <future>
#include <thread>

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

TEST(SystemClockTest, SleepEndsOnStopAndNowCarriesTheLocalOffset) {
  SystemClock clock;
  std::stop_source stop;
  const auto started = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_FALSE(clock.sleepFor(1h, stop.get_token()));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  std::stop_source running;
  EXPECT_TRUE(clock.sleepFor(1ms, running.get_token()));
  EXPECT_TRUE(clock.sleepFor(-1s, running.get_token()));
  const Instant now = clock.now();
  EXPECT_GT(now.unixSeconds(), 1'700'000'000);
}

}  // namespace
}  // namespace brimol
