#include "speed/transfer.h"

#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "testing/manual_clock.h"
#include "testing/recording_clock.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kMiB = 1024 * 1024;
const Instant kTransferStart = *Instant::parse("2026-12-15T10:30:00Z");

TEST(MegabitsPerSecondTest, CountsOnlyWhatMovedAfterTheWarmUpOverThreeQuartersOfTheTime) {
  struct Case {
    const char* name;
    int64_t moved, baseline;
    std::chrono::nanoseconds elapsed;
    double mbps;
  };
  const Case cases[] = {
      // 25 MiB in all, 5 MiB of it in the first 2 s, workers done at 8.0 s:
      // 8 × 20,971,520 / 6.0 / 10^6.
      {"warm-up left out", 25 * kMiB, 5 * kMiB, 8s, 8.0 * 20'971'520 / 6.0 / 1e6},
      {"no warm-up bytes", 30'000'000, 0, 8s, 8.0 * 30'000'000 / 6.0 / 1e6},
      {"a request ending after the deadline stretches the time", 25 * kMiB, 5 * kMiB, 8'400ms,
       8.0 * 20'971'520 / 6.3 / 1e6},
      {"nothing after the warm-up", 7 * kMiB, 7 * kMiB, 8s, 0},
      {"no time", 10 * kMiB, 0, 0s, 0},
      {"time running backwards", 10 * kMiB, 0, -1s, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(megabitsPerSecond(c.moved, c.baseline, c.elapsed), c.mbps);
  }
  EXPECT_NEAR(megabitsPerSecond(25 * kMiB, 5 * kMiB, 8s), 27.96, 0.005);
}

// measureTransfer on a manual clock, with workers that add bytes and wait on
// the same clock. Bytes are added only at moments the test fixes without a
// race: before the workers' first wait, when every thread is sure to run
// before the clock moves.
class MeasureTransferTest : public ::testing::Test {
 protected:
  // Each worker adds `bytes` at once, then waits its entry of `waits` (from
  // the start) and returns. Records the deadlines the workers were given.
  std::future<double> start(int64_t bytes, std::vector<std::chrono::nanoseconds> waits) {
    return std::async(std::launch::async, [this, bytes, waits] {
      return measureTransfer(clock_, 8s, [&, bytes, waits](SteadyTime deadline, std::atomic<int64_t>& moved) {
        moved += bytes;
        size_t index;
        {
          std::lock_guard lock(mu_);
          index = deadlines_.size();
          deadlines_.push_back(deadline);
        }
        clock_.sleepFor(waits[index], std::stop_token());
      });
    });
  }

  // Blocks until the baseline task and the four workers all wait.
  void awaitEveryoneWaiting() {
    clock_.awaitSleepCalls(1 + kTransferWorkers);
    manual_.awaitSleepers(1 + kTransferWorkers);
  }

  ManualClock manual_{kTransferStart};
  RecordingClock clock_{manual_};
  std::mutex mu_;
  std::vector<SteadyTime> deadlines_;
};

TEST_F(MeasureTransferTest, FourWorkersShareTheDeadlineAndTheBaselineWaitsAQuarter) {
  const SteadyTime started = manual_.steadyNow();
  auto rate = start(kMiB, {8s, 8s, 8s, 8s});
  awaitEveryoneWaiting();
  ASSERT_EQ(deadlines_.size(), 4u);
  for (SteadyTime d : deadlines_) EXPECT_EQ(d - started, 8s);
  // The baseline task's wait is the one that is not a worker's 8 s.
  auto sleeps = clock_.sleeps();
  std::erase(sleeps, std::chrono::nanoseconds(8s));
  EXPECT_EQ(sleeps, std::vector<std::chrono::nanoseconds>{2s});
  manual_.advance(8s);
  // Every byte moved during the warm-up: nothing is left to count.
  EXPECT_EQ(rate.get(), 0);
}

TEST_F(MeasureTransferTest, ElapsedRunsToTheLastWorkerWhenAllEndBeforeTheQuarter) {
  // The workers end at 1 s and 1.5 s, before the warm-up is over: the
  // baseline stays 0 and the time runs to the last worker's end.
  auto rate = start(kMiB, {1s, 1s, 1s, 1500ms});
  awaitEveryoneWaiting();
  manual_.advance(1s);
  EXPECT_EQ(rate.wait_for(50ms), std::future_status::timeout);  // one worker still runs
  manual_.advance(500ms);
  EXPECT_DOUBLE_EQ(rate.get(), 8.0 * 4 * kMiB / (0.75 * 1.5) / 1e6);
  EXPECT_EQ(manual_.now(), kTransferStart.plus(1500ms));
}

// The deadline and the elapsed time are steady: a step of the system clock
// during the test neither ends it early nor counts in its time.
TEST_F(MeasureTransferTest, WallClockStepsChangeNeitherTheDeadlineNorTheRate) {
  auto rate = start(kMiB, {1s, 1s, 1s, 1500ms});
  awaitEveryoneWaiting();
  manual_.set(kTransferStart.plus(-1h));
  manual_.advance(1s);
  manual_.set(kTransferStart.plus(3h));
  manual_.advance(500ms);
  EXPECT_DOUBLE_EQ(rate.get(), 8.0 * 4 * kMiB / (0.75 * 1.5) / 1e6);
}

}  // namespace
}  // namespace brimol
