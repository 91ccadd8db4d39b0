#include "speed/speed_loop.h"

#include <atomic>
#include <climits>
#include <thread>

#include <gtest/gtest.h>

#include "testing/captured_log.h"
#include "testing/manual_clock.h"
#include "testing/recording_clock.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

const Instant kLoopStart = *Instant::parse("2026-12-15T10:30:00Z");
const Instant kFirstLook = kLoopStart.plus(120s);

SpeedResult resultAt(const Instant& at, double down = 90, double up = 20) {
  SpeedResult r;
  r.At = at;
  r.Down = down;
  r.Up = up;
  return r;
}

// Runs speedLoop on a manual clock. The fake test answers with the scripted
// outcome (success by default) stamped with the clock's time.
class SpeedLoopTest : public ::testing::Test {
 protected:
  void startLoop() {
    loop_ = std::jthread([this](std::stop_token stop) {
      speedLoop(stop, agent_, clock_, [this]() -> Result<SpeedResult> {
        ++calls_;
        if (fail_) return Error("speed server not reachable");
        return resultAt(manual_.now().utc(), down_, up_);
      });
    });
  }

  // Blocks until the loop has begun its n-th wait (the first is the one
  // after the start), so that everything it decided before is done.
  void awaitWait(size_t n) {
    clock_.awaitSleepCalls(n);
    manual_.awaitSleepers(1);
  }

  void setHours(int hours) {
    std::lock_guard lock(cfg_.mu);
    cfg_.Rules.SpeedTestHours = hours;
  }

  size_t stored() {
    std::shared_lock lock(st_.mu);
    return st_.Speed ? st_.Speed->size() : 0;
  }

  ManualClock manual_{kLoopStart};
  RecordingClock clock_{manual_};
  Config cfg_;
  State st_{manual_};
  Agent agent_{cfg_, st_, "", kLoopStart};
  std::atomic<int> calls_{0};
  std::atomic<bool> fail_{false};
  double down_ = 93.6, up_ = 12.4;
  std::jthread loop_;
};

TEST_F(SpeedLoopTest, WithNoStoredResultTheFirstTestRunsTwoMinutesAfterTheStart) {
  startLoop();
  awaitWait(1);
  manual_.advance(119s);
  EXPECT_EQ(calls_, 0);
  CapturedLog captured;
  manual_.advance(1s);
  awaitWait(2);
  const std::string log = captured.text();
  EXPECT_EQ(calls_, 1);
  ASSERT_EQ(stored(), 1u);
  EXPECT_EQ(st_.Speed->back().At, kFirstLook);
  EXPECT_EQ(st_.Speed->back().Down, 93.6);
  EXPECT_EQ(clock_.sleeps(), (std::vector<std::chrono::nanoseconds>{120s, 600s}));
  // One line, the rates rounded to whole numbers.
  EXPECT_TRUE(log.ends_with(" speed: 94 down / 12 up Mbps\n")) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(SpeedLoopTest, DueWhenTheNewestResultIsAtLeastTheHoursOld) {
  struct Case {
    int configured;
    int effective;
  };
  const Case cases[] = {{0, 6}, {-3, 6}, {6, 6}, {1, 1}, {2, 2}, {24, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "SpeedTestHours " << c.configured);
    for (bool exact : {true, false}) {
      SCOPED_TRACE(exact ? "exactly the hours old" : "1 ns short");
      ManualClock manual(kLoopStart);
      RecordingClock clock(manual);
      Config cfg;
      cfg.Rules.SpeedTestHours = c.configured;
      State st(manual);
      const Instant newest =
          kFirstLook.plus(-std::chrono::hours(c.effective)).plus(exact ? 0ns : 1ns);
      st.Speed.emplace({resultAt(kLoopStart.plus(-100h)), resultAt(newest)});
      Agent agent{cfg, st, "", kLoopStart};
      std::atomic<int> calls = 0;
      std::jthread loop([&](std::stop_token stop) {
        speedLoop(stop, agent, clock, [&]() -> Result<SpeedResult> {
          ++calls;
          return resultAt(manual.now().utc());
        });
      });
      auto awaitWaitHere = [&](size_t n) {
        clock.awaitSleepCalls(n);
        manual.awaitSleepers(1);
      };
      awaitWaitHere(1);
      manual.advance(120s);
      awaitWaitHere(2);
      EXPECT_EQ(calls, exact ? 1 : 0);
      if (!exact) {
        // Ten minutes later it is more than old enough.
        manual.advance(600s);
        awaitWaitHere(3);
        EXPECT_EQ(calls, 1);
      }
      std::shared_lock lock(st.mu);
      EXPECT_EQ(st.Speed->size(), 3u);
    }
  }
}

TEST_F(SpeedLoopTest, ATestIsDueAgainOnlyAfterTheHoursSinceTheLastOne) {
  setHours(1);
  startLoop();
  awaitWait(1);
  manual_.advance(120s);
  awaitWait(2);
  ASSERT_EQ(calls_, 1);
  // Looks at 10, 20, ... 50 minutes find the result too young; the look at
  // 60 minutes finds it exactly one hour old.
  for (size_t look = 1; look <= 5; ++look) {
    manual_.advance(600s);
    awaitWait(2 + look);
    EXPECT_EQ(calls_, 1) << "look " << look;
  }
  manual_.advance(600s);
  awaitWait(8);
  EXPECT_EQ(calls_, 2);
  EXPECT_EQ(stored(), 2u);
}

TEST_F(SpeedLoopTest, TheHoursAreReadAgainAtEveryLook) {
  setHours(6);
  st_.Speed.emplace({resultAt(kFirstLook.plus(-2h))});
  startLoop();
  awaitWait(1);
  manual_.advance(120s);
  awaitWait(2);
  EXPECT_EQ(calls_, 0);
  setHours(2);  // as the rules endpoint would, while the loop waits
  manual_.advance(600s);
  awaitWait(3);
  EXPECT_EQ(calls_, 1);
}

TEST_F(SpeedLoopTest, AFailureStoresAndLogsNothingAndIsRetriedTenMinutesLater) {
  fail_ = true;
  startLoop();
  awaitWait(1);
  CapturedLog captured;
  manual_.advance(120s);
  awaitWait(2);
  EXPECT_EQ(captured.text(), "");
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(stored(), 0u);
  EXPECT_FALSE(st_.Speed.has_value());
  fail_ = false;
  manual_.advance(599s);
  EXPECT_EQ(calls_, 1);
  manual_.advance(1s);
  awaitWait(3);
  EXPECT_EQ(calls_, 2);
  EXPECT_EQ(stored(), 1u);
}

// The store keeps the cap (see the state's tests); here the loop's result
// joins 999 stored ones without pushing any out.
TEST_F(SpeedLoopTest, AResultJoinsTheStoredOnes) {
  st_.Speed.emplace();
  for (int i = 0; i < 999; ++i) st_.Speed->push_back(resultAt(kLoopStart.plus(-100h + i * 1s), i));
  startLoop();
  awaitWait(1);
  manual_.advance(120s);
  awaitWait(2);
  ASSERT_EQ(calls_, 1);
  const std::vector<SpeedResult> results = st_.speedResults();
  ASSERT_EQ(results.size(), 1000u);
  EXPECT_EQ(results.front().Down, 0);
  EXPECT_EQ(results.at(998).Down, 998);
  EXPECT_EQ(results.back().At, kFirstLook);
}

TEST_F(SpeedLoopTest, HoursBeyondAnyDurationNeverComeDueButAnEmptyListStillIs) {
  setHours(INT_MAX);
  startLoop();
  awaitWait(1);
  manual_.advance(120s);
  awaitWait(2);
  EXPECT_EQ(calls_, 1);  // nothing stored: due at once
  manual_.advance(600s);
  awaitWait(3);
  EXPECT_EQ(calls_, 1);  // a result ten minutes old is not INT_MAX hours old
}

TEST_F(SpeedLoopTest, StopEndsTheWaitBetweenLooks) {
  startLoop();
  awaitWait(1);
  manual_.advance(120s);
  awaitWait(2);
  loop_.request_stop();
  loop_.join();  // returns without the clock moving
  EXPECT_EQ(calls_, 1);
}

TEST_F(SpeedLoopTest, StopDuringTheFirstWaitEndsTheLoopWithoutATest) {
  startLoop();
  awaitWait(1);
  loop_.request_stop();
  loop_.join();
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(clock_.sleeps().size(), 1u);
}

}  // namespace
}  // namespace brimol
