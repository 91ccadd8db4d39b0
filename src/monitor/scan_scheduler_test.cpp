#include "monitor/scan_scheduler.h"

#include <climits>
#include <future>

#include "testing/monitor_test_fixture.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

// Runs the schedule on the manual clock with a scan that counts its runs
// and, while held, waits until released.
class ScanSchedulerTest : public MonitorTest {
 protected:
  void start(int scanMinutes) {
    loop_ = std::async(std::launch::async, [this, scanMinutes] {
      scanOnSchedule(stop_.get_token(), agent_.scanRequests(), scanMinutes, clock_, [this] { scan(); });
    });
    clock_.awaitSleepers(1);
  }
  void scan() {
    std::unique_lock lock(mu_);
    ++scans_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
  }
  void hold(bool held) {
    std::lock_guard lock(mu_);
    held_ = held;
    changed_.notify_all();
  }
  // Waits until `n` scans have started.
  void awaitScans(int n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return scans_ >= n; });
  }
  // Waits at most `bound` for `n` scans to have started; whether they had.
  bool scansWithin(int n, std::chrono::milliseconds bound) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, bound, [&] { return scans_ >= n; });
  }
  int scans() {
    std::lock_guard lock(mu_);
    return scans_;
  }
  // Moves the clock and waits until the schedule waits again.
  void advance(std::chrono::nanoseconds d) {
    clock_.advance(d);
    clock_.awaitSleepers(1);
  }
  void TearDown() override {
    hold(false);
    stop_.request_stop();
    if (loop_.valid()) loop_.get();
  }

  std::stop_source stop_;
  std::future<void> loop_;
  std::mutex mu_;
  std::condition_variable changed_;
  int scans_ = 0;
  bool held_ = false;
};

TEST_F(ScanSchedulerTest, FirstScanThreeSecondsAfterStartThenEveryPeriodFromItsEnd) {
  start(5);
  advance(2999ms);
  EXPECT_EQ(scans(), 0);
  advance(1ms);
  EXPECT_EQ(scans(), 1);
  advance(5min - 1s);
  EXPECT_EQ(scans(), 1);
  advance(1s);
  EXPECT_EQ(scans(), 2);
}

// NTP or a user sets the system clock back an hour between two scans: the
// next scan still comes one period after the last, not an hour later.
TEST_F(ScanSchedulerTest, WallClockStepsMoveNoScan) {
  start(5);
  advance(3s);
  EXPECT_EQ(scans(), 1);
  clock_.set(clock_.now().plus(-1h));
  advance(5min);
  EXPECT_EQ(scans(), 2);
  clock_.set(clock_.now().plus(3h));  // and forward: no scan at once
  advance(4min);
  EXPECT_EQ(scans(), 2);
  advance(1min);
  EXPECT_EQ(scans(), 3);
}

TEST_F(ScanSchedulerTest, RequestScansAtOnceAndRearmsTheTimer) {
  start(5);
  EXPECT_TRUE(agent_.scanRequests().request());
  awaitScans(1);
  clock_.awaitSleepers(1);
  advance(3s);  // the 3-second timer was replaced by a 5-minute one
  EXPECT_EQ(scans(), 1);
  // Requests while a scan runs: one waits, the others are dropped, and
  // exactly one more scan follows.
  hold(true);
  EXPECT_TRUE(agent_.scanRequests().request());
  awaitScans(2);  // the scan is running, held
  EXPECT_TRUE(agent_.scanRequests().request());
  EXPECT_FALSE(agent_.scanRequests().request());
  hold(false);
  awaitScans(3);
  clock_.awaitSleepers(1);
  EXPECT_EQ(scans(), 3);
  EXPECT_FALSE(agent_.scanRequests().take());
}

TEST_F(ScanSchedulerTest, NegativePeriodScansAgainAtOnce) {
  start(-1);
  clock_.advance(3s);
  awaitScans(5);
}

// A period of millions of minutes is too long for the clock's count; it
// must mean "rarely", not wrap around to scans back to back.
TEST_F(ScanSchedulerTest, HugePeriodWaitsInsteadOfScanningBackToBack) {
  start(INT_MAX);
  clock_.advance(3s);
  awaitScans(1);
  EXPECT_FALSE(scansWithin(2, 500ms));
  clock_.awaitSleepers(1);
  advance(24h * 365);
  EXPECT_EQ(scans(), 1);
}

TEST_F(ScanSchedulerTest, StopDuringTheFirstWaitEndsWithoutAScan) {
  start(5);
  stop_.request_stop();
  loop_.get();
  EXPECT_EQ(scans(), 0);
}

}  // namespace
}  // namespace brimol
