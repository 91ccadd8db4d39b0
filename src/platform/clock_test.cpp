/*
 * Tests SystemClock's waits against a std::stop_source raised from another thread, and
 * steadyAfter's saturation at both ends of the steady range.
 */
#include "platform/clock.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace brimol {
namespace {

using namespace std::chrono_literals;

TEST(SystemClockTest, SleepEndsOnStopAndNowCarriesTheLocalOffset) {
  SystemClock clock;
  std::stop_source stop;
  const auto started = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  // The stop comes after about 20 ms, long before the hour, so false shows the wait ended on the
  // stop; the 10 s bound below leaves room for a slow machine.
  EXPECT_FALSE(clock.sleepFor(1h, stop.get_token()));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  std::stop_source running;
  EXPECT_TRUE(clock.sleepFor(1ms, running.get_token()));
  // A negative wait ends at once and still counts as the whole time having passed.
  EXPECT_TRUE(clock.sleepFor(-1s, running.get_token()));
  const Instant now = clock.now();
  EXPECT_GT(now.unixSeconds(), 1'700'000'000);
}

// A wait of centuries must wait, not wrap around to a time in the past.
TEST(SystemClockTest, LongestWaitStillWaitsUntilTheStop) {
  SystemClock clock;
  std::stop_source stop;
  auto slept =
      std::async(std::launch::async, [&] { return clock.sleepFor(std::chrono::nanoseconds::max(), stop.get_token()); });
  // nanoseconds::max() saturates through steadyAfter, so after 50 ms the wait must still be
  // running.
  EXPECT_EQ(slept.wait_for(50ms), std::future_status::timeout);
  stop.request_stop();
  EXPECT_FALSE(slept.get());
}

TEST(SteadyAfterTest, SaturatesAtBothEnds) {
  const SteadyTime t = SteadyTime() + 1h;
  EXPECT_EQ(steadyAfter(t, 2h), SteadyTime() + 3h);
  EXPECT_EQ(steadyAfter(t, -30min), SteadyTime() + 30min);
  EXPECT_EQ(steadyAfter(t, std::chrono::nanoseconds::max()), SteadyTime::max());
  EXPECT_EQ(steadyAfter(SteadyTime() - 1h, std::chrono::nanoseconds::min()), SteadyTime::min());
}

}  // namespace
}  // namespace brimol
