#include "speed/speed_loop.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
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
  r.at = at;
  r.down = down;
  r.up = up;
  return r;
}

// Runs speedLoop on a manual clock. The fake test answers with the scripted
// outcome (success by default) stamped with the clock's time.
class SpeedLoopTest : public ::testing::Test {
 protected:
  // Starts the loop on a state that holds `stored` speed results (none: the
  // list absent).
  void startLoop(std::optional<std::vector<SpeedResult>> stored = std::nullopt) {
    StateData data;
    data.speed = std::move(stored);
    st_ = std::make_unique<State>(manual_, std::move(data));
    agent_ = std::make_unique<Agent>(cfg_, *st_, "", kLoopStart);
    loop_ = std::jthread([this](std::stop_token stop) {
      speedLoop(stop, *agent_, clock_, requests_, [this]() -> Result<SpeedResult> {
        ++calls_;
        std::unique_lock lock(holdMu_);
        holdChanged_.notify_all();
        holdChanged_.wait(lock, [&] { return !held_; });
        if (fail_) return Error("speed server not reachable");
        return resultAt(manual_.now().utc(), down_, up_);
      });
    });
  }

  // While held, a test that starts waits until it is released.
  void hold(bool held) {
    std::lock_guard lock(holdMu_);
    held_ = held;
    holdChanged_.notify_all();
  }
  void awaitCalls(int n) {
    std::unique_lock lock(holdMu_);
    holdChanged_.wait(lock, [&] { return calls_ >= n; });
  }

  // Asks for a test now; the returned future gets its answer.
  std::future<Result<SpeedResult>> ask() {
    auto answer = std::make_shared<std::promise<Result<SpeedResult>>>();
    std::future<Result<SpeedResult>> answered = answer->get_future();
    requests_.request([answer](const Result<SpeedResult>& result) { answer->set_value(result); });
    return answered;
  }

  // Blocks until the loop has begun its n-th wait (the first is the one
  // after the start), so that everything it decided before is done.
  void awaitWait(size_t n) {
    clock_.awaitSleepCalls(n);
    manual_.awaitSleepers(1);
  }

  void setHours(int hours) {
    ASSERT_TRUE(cfg_.update([hours](ConfigData& c) { c.rules.speedTestHours = hours; }));
  }

  size_t stored() { return st_->speedResults().size(); }

  ManualClock manual_{kLoopStart};
  RecordingClock clock_{manual_};
  Config cfg_;
  std::unique_ptr<State> st_;
  std::unique_ptr<Agent> agent_;
  SpeedTestRequests requests_;
  std::atomic<int> calls_{0};
  std::atomic<bool> fail_{false};
  std::mutex holdMu_;
  std::condition_variable holdChanged_;
  bool held_ = false;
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
  EXPECT_EQ(st_->speedResults().back().at, kFirstLook);
  EXPECT_EQ(st_->speedResults().back().down, 93.6);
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
      ConfigData settings;
      settings.rules.speedTestHours = c.configured;
      Config cfg(settings);
      const Instant newest = kFirstLook.plus(-std::chrono::hours(c.effective)).plus(exact ? 0ns : 1ns);
      StateData data;
      data.speed = std::vector<SpeedResult>{resultAt(kLoopStart.plus(-100h)), resultAt(newest)};
      State st(manual, std::move(data));
      Agent agent{cfg, st, "", kLoopStart};
      SpeedTestRequests requests;
      std::atomic<int> calls = 0;
      std::jthread loop([&](std::stop_token stop) {
        speedLoop(stop, agent, clock, requests, [&]() -> Result<SpeedResult> {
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
      EXPECT_EQ(st.speedResults().size(), 3u);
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
  startLoop(std::vector<SpeedResult>{resultAt(kFirstLook.plus(-2h))});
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
  EXPECT_FALSE(st_->speedList().has_value());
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
  std::vector<SpeedResult> stored;
  for (int i = 0; i < 999; ++i) stored.push_back(resultAt(kLoopStart.plus(-100h + i * 1s), i));
  startLoop(std::move(stored));
  awaitWait(1);
  manual_.advance(120s);
  awaitWait(2);
  ASSERT_EQ(calls_, 1);
  const std::vector<SpeedResult> results = st_->speedResults();
  ASSERT_EQ(results.size(), 1000u);
  EXPECT_EQ(results.front().down, 0);
  EXPECT_EQ(results.at(998).down, 998);
  EXPECT_EQ(results.back().at, kFirstLook);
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

// A test asked for now runs at once, between looks too, and is stored and
// logged as a scheduled one is; it also counts for the schedule.
TEST_F(SpeedLoopTest, ATestAskedForRunsAtOnceAndIsStored) {
  startLoop();
  awaitWait(1);
  CapturedLog captured;
  std::future<Result<SpeedResult>> answer = ask();
  const Result<SpeedResult> result = answer.get();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->at, kLoopStart);
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(stored(), 1u);
  awaitWait(2);
  EXPECT_TRUE(captured.text().ends_with(" speed: 94 down / 12 up Mbps\n")) << captured.text();
  // The look at two minutes finds a result two minutes old: no test.
  manual_.advance(120s);
  awaitWait(3);
  EXPECT_EQ(calls_, 1);
}

// However many ask while a test runs, they get that test's result: one
// test at a time, never one per request.
TEST_F(SpeedLoopTest, RequestsMadeWhileATestRunsGetThatTestsResult) {
  startLoop();
  awaitWait(1);
  hold(true);
  std::future<Result<SpeedResult>> first = ask();
  awaitCalls(1);
  std::future<Result<SpeedResult>> second = ask();
  std::future<Result<SpeedResult>> third = ask();
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  hold(false);
  for (std::future<Result<SpeedResult>>* answer : {&first, &second, &third}) {
    const Result<SpeedResult> result = answer->get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->at, kLoopStart);
  }
  awaitWait(2);
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(stored(), 1u);
}

TEST_F(SpeedLoopTest, AFailedTestAnswersWithItsErrorAndStoresNothing) {
  fail_ = true;
  startLoop();
  awaitWait(1);
  const Result<SpeedResult> result = ask().get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "speed server not reachable");
  EXPECT_EQ(stored(), 0u);
}

// A test that runs when the stop comes is finished and its result handed
// to everyone who asked, those who asked after the stop too.
TEST_F(SpeedLoopTest, TheTestRunningAtTheStopAnswersEveryRequest) {
  startLoop();
  awaitWait(1);
  hold(true);
  std::future<Result<SpeedResult>> running = ask();
  awaitCalls(1);
  loop_.request_stop();
  std::future<Result<SpeedResult>> late = ask();
  hold(false);
  loop_.join();
  EXPECT_TRUE(running.get());
  EXPECT_TRUE(late.get());
  EXPECT_EQ(calls_, 1);
}

// A request the stopped task will not serve is answered all the same.
TEST_F(SpeedLoopTest, RequestsLeftAtTheStopGetItsReason) {
  st_ = std::make_unique<State>(manual_);
  Agent agent(cfg_, *st_, "", kLoopStart);
  std::future<Result<SpeedResult>> answer = ask();
  std::stop_source stopped;
  stopped.request_stop();
  speedLoop(stopped.get_token(), agent, clock_, requests_, [this]() -> Result<SpeedResult> {
    ++calls_;
    return resultAt(kLoopStart);
  });
  const Result<SpeedResult> result = answer.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "the agent is stopping");
  EXPECT_EQ(calls_, 0);
}

}  // namespace
}  // namespace brimol
