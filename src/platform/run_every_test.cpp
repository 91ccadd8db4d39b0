#include "platform/run_every.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "testing/manual_clock.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

class RunEveryTest : public ::testing::Test {
 protected:
  // Starts the runner with `task` and waits until it sleeps after its first run.
  void start(std::chrono::nanoseconds period, std::function<void()> task, RunRequests* requests = nullptr) {
    task_ = std::move(task);
    runner_ = std::async(std::launch::async, [this, period, requests] {
      runEvery(
          clock_, stop_.get_token(), period,
          [this] {
            task_();
            std::lock_guard lock(runsMu_);
            ++runs_;
            ranAgain_.notify_all();
          },
          requests);
    });
    clock_.awaitSleepers(1);
  }
  // (A condition variable, not atomic<int>::wait: libstdc++ 12 for mingw
  // can lose that wake-up.)
  void awaitRuns(int n) {
    std::unique_lock lock(runsMu_);
    ranAgain_.wait(lock, [&] { return runs_ >= n; });
  }
  // Moves the clock and waits until the runner sleeps again.
  void advance(std::chrono::nanoseconds d) {
    clock_.advance(d);
    clock_.awaitSleepers(1);
  }
  void TearDown() override {
    stop_.request_stop();
    if (runner_.valid()) runner_.get();
  }

  ManualClock clock_{Instant::fromUnix(1'800'000'000, 0)};
  std::stop_source stop_;
  std::function<void()> task_;
  std::atomic<int> runs_{0};
  std::mutex runsMu_;
  std::condition_variable ranAgain_;
  std::future<void> runner_;
};

TEST_F(RunEveryTest, RunsAtOnceThenPerPeriodFoldingMissedTicks) {
  std::atomic<bool> slowOnce{false};
  start(60s, [&] {
    if (slowOnce.exchange(false)) clock_.advance(150s);  // this run outlasts two periods
  });
  EXPECT_EQ(runs_, 1);
  advance(59s);
  EXPECT_EQ(runs_, 1);
  advance(1s);
  EXPECT_EQ(runs_, 2);
  slowOnce = true;
  // Run 3 starts at 120 s and ends at 270 s; the ticks at 180 s and 240 s
  // fell during it: one run at once (run 4), then the next at 300 s.
  advance(60s);
  EXPECT_EQ(runs_, 4);
  advance(29s);
  EXPECT_EQ(runs_, 4);
  advance(1s);
  EXPECT_EQ(runs_, 5);
}

// NTP or a user may set the system clock back or on; periods are measured
// on the steady clock, so neither stalls nor hurries the rhythm.
TEST_F(RunEveryTest, WallClockStepsChangeNothing) {
  start(60s, [] {});
  clock_.set(clock_.now().plus(-1h));
  advance(60s);
  EXPECT_EQ(runs_, 2);
  clock_.set(clock_.now().plus(2h));
  advance(59s);
  EXPECT_EQ(runs_, 2);
  advance(1s);
  EXPECT_EQ(runs_, 3);
}

TEST_F(RunEveryTest, StopEndsTheRunnerWithoutAnotherRun) {
  start(60s, [] {});
  stop_.request_stop();
  runner_.get();
  EXPECT_EQ(runs_, 1);
  std::stop_source stopped;
  stopped.request_stop();
  int runs = 0;
  runEvery(clock_, stopped.get_token(), 60s, [&] { ++runs; });
  EXPECT_EQ(runs, 0);
}

// "Check now": a request runs the task at once, between ticks, and the
// rhythm goes on as it was; requests that pile up during a run make one.
TEST_F(RunEveryTest, ARequestRunsAtOnceAndLeavesTheRhythmAlone) {
  RunRequests requests;
  std::atomic<bool> askDuringRun{false};
  start(
      60s,
      [&] {
        if (askDuringRun.exchange(false)) {
          requests.request();
          requests.request();
        }
      },
      &requests);
  EXPECT_EQ(runs_, 1);
  advance(20s);
  requests.request();
  awaitRuns(2);
  clock_.awaitSleepers(1);
  EXPECT_EQ(runs_, 2);
  advance(39s);
  EXPECT_EQ(runs_, 2);
  advance(1s);  // the tick at 60 s, as before the request
  EXPECT_EQ(runs_, 3);

  askDuringRun = true;
  requests.request();
  awaitRuns(5);  // the requested run, then one for the two made during it
  clock_.awaitSleepers(1);
  EXPECT_EQ(runs_, 5);
  EXPECT_FALSE(requests.take());
  advance(60s);
  EXPECT_EQ(runs_, 6);
}

}  // namespace
}  // namespace brimol
