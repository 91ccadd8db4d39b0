#include <atomic>
#include <condition_variable>
#include <mutex>
#include <future>

#include "monitor/monitor_test_fixture.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

// Interfaces that count their listings: every scan lists them once. While
// held, a listing (and so the scan) waits until released.
class CountingInterfaces final : public Interfaces {
 public:
  Result<std::vector<NetInterface>> list() const override {
    ++count;
    std::unique_lock lock(mu_);
    released_.wait(lock, [&] { return !held_; });
    return Error("no interfaces in this test");
  }
  void hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mu_);
    held_ = false;
    released_.notify_all();
  }
  mutable std::atomic<int> count{0};

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable released_;
  bool held_ = false;
};

class MonitorLoopTest : public MonitorTest {
 protected:
  // The loop plus its four periodic tasks wait on the clock at once.
  static constexpr int kWaiters = 5;

  void start(int scanMinutes) {
    {
      std::lock_guard lock(config_->mu);
      config_->ScanMin = scanMinutes;
      config_->Rules.InternetDown = false;
    }
    monitor_ = std::make_unique<Monitor>(agent_, MonitorSeams{clock_, probes_, counting_, tables_, {}, {}});
    loop_ = std::async(std::launch::async, [this] { monitor_->run(stop_.get_token()); });
    clock_.awaitSleepers(kWaiters);
  }
  // Moves the clock and waits until everything that woke is waiting again.
  void advance(std::chrono::nanoseconds d) {
    clock_.advance(d);
    clock_.awaitSleepers(kWaiters);
  }
  void TearDown() override {
    stop_.request_stop();
    if (loop_.valid()) loop_.get();
  }

  CountingInterfaces counting_;
  std::stop_source stop_;
  std::unique_ptr<Monitor> monitor_;
  std::future<void> loop_;
};

TEST_F(MonitorLoopTest, FirstScanThreeSecondsAfterStartThenEveryPeriodFromItsEnd) {
  start(5);
  EXPECT_EQ(counting_.count, 0);
  EXPECT_FALSE(config_->LastBeatAt.isZero());  // the periodic tasks ran at once
  advance(2999ms);
  EXPECT_EQ(counting_.count, 0);
  advance(1ms);
  EXPECT_EQ(counting_.count, 1);
  advance(5min - 1s);
  EXPECT_EQ(counting_.count, 1);
  advance(1s);
  EXPECT_EQ(counting_.count, 2);
}

TEST_F(MonitorLoopTest, RequestScansAtOnceAndRearmsTheTimer) {
  start(5);
  EXPECT_TRUE(agent_.scanNow.request());
  clock_.awaitSleepers(kWaiters);
  // The loop may not have woken yet; wait for the scan to be counted.
  for (int i = 0; i < 1000 && counting_.count == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(counting_.count, 1);
  advance(3s);  // the 3-second timer was replaced by a 5-minute one
  EXPECT_EQ(counting_.count, 1);
  // Requests while a scan runs: one waits, the others are dropped, and
  // exactly one more scan follows.
  counting_.hold();
  EXPECT_TRUE(agent_.scanNow.request());
  for (int i = 0; i < 1000 && counting_.count < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(counting_.count, 2);  // the scan is running, held
  EXPECT_TRUE(agent_.scanNow.request());
  EXPECT_FALSE(agent_.scanNow.request());
  counting_.release();
  for (int i = 0; i < 1000 && counting_.count < 3; ++i) std::this_thread::sleep_for(1ms);
  clock_.awaitSleepers(kWaiters);
  EXPECT_EQ(counting_.count, 3);
  EXPECT_FALSE(agent_.scanNow.take());
}

TEST_F(MonitorLoopTest, NegativePeriodScansAgainAtOnce) {
  start(-1);
  clock_.advance(3s);
  for (int i = 0; i < 2000 && counting_.count < 5; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_GE(counting_.count, 5);
}

TEST_F(MonitorLoopTest, StopDuringTheFirstWaitEndsWithoutAScanAndSaves) {
  start(5);
  stop_.request_stop();
  loop_.get();
  EXPECT_EQ(counting_.count, 0);
  EXPECT_TRUE(std::filesystem::exists(tmp_.path() + "/state.json"));
}

TEST_F(MonitorTest, EveryRunsAtOnceThenPerPeriodFoldingMissedTicks) {
  Monitor m = monitor({});
  std::stop_source stop;
  std::atomic<int> runs{0};
  std::atomic<bool> slowOnce{false};
  auto runner = std::async(std::launch::async, [&] {
    m.every(stop.get_token(), 60s, [&] {
      ++runs;
      if (slowOnce.exchange(false)) clock_.advance(150s);  // this run outlasts two periods
    });
  });
  clock_.awaitSleepers(1);
  EXPECT_EQ(runs, 1);
  clock_.advance(60s);
  for (int i = 0; i < 1000 && runs < 2; ++i) std::this_thread::sleep_for(1ms);
  clock_.awaitSleepers(1);
  EXPECT_EQ(runs, 2);
  slowOnce = true;
  clock_.advance(60s);  // run 3 starts at 120 s and ends at 270 s
  for (int i = 0; i < 1000 && runs < 4; ++i) std::this_thread::sleep_for(1ms);
  // Ticks at 180 s and 240 s fell during run 3: one run at once (run 4), then
  // the next at 300 s.
  clock_.awaitSleepers(1);
  EXPECT_EQ(runs, 4);
  clock_.advance(29s);
  clock_.awaitSleepers(1);
  EXPECT_EQ(runs, 4);
  clock_.advance(1s);
  for (int i = 0; i < 1000 && runs < 5; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(runs, 5);
  stop.request_stop();
  runner.get();
}

TEST_F(MonitorTest, PowerCutOnlyAfterMoreThanThreeMinutes) {
  Monitor m = monitor({});
  struct Row {
    std::chrono::seconds since;
    const char* detail;  // none: no event
  } rows[] = {
      {0s, nullptr},  // never beat
      {120s, nullptr},
      {180s, nullptr},
      {600s, "Down for 10m0s, since 15 Dec 13:50"},
      {629s, "Down for 10m0s, since 15 Dec 13:49"},
      {630s, "Down for 11m0s, since 15 Dec 13:49"},
      {96000s, "Down for 26h40m0s, since 14 Dec 11:20"},
  };
  for (const Row& r : rows) {
    {
      std::lock_guard lock(config_->mu);
      config_->LastBeatAt = r.since == 0s ? Instant() : clock_.now().utc().plus(-r.since);
    }
    const size_t before = events().size();
    m.detectPowerCut();
    const auto after = events();
    if (r.detail == nullptr) {
      EXPECT_EQ(after.size(), before) << r.since.count();
      continue;
    }
    ASSERT_EQ(after.size(), before + 1) << r.since.count();
    EXPECT_EQ(after.back().Kind, "info");
    EXPECT_EQ(after.back().Title, "Power cut or agent was off");
    EXPECT_EQ(after.back().Severity, "warn");
    EXPECT_EQ(after.back().Detail, r.detail);
  }
}

TEST_F(MonitorTest, HeartbeatWritesLocalTimeToConfigJson) {
  Monitor m = monitor({});
  m.heartbeat();
  EXPECT_EQ(config_->LastBeatAt.text(), "2026-12-15T14:00:00+01:00");
  auto reloaded = loadConfig(tmp_.path(), "test-host");
  ASSERT_TRUE(reloaded.ok());
  EXPECT_EQ((*reloaded)->LastBeatAt, config_->LastBeatAt);
}

TEST_F(MonitorTest, EmitRecordsLogsAndDeliversWithoutHoldingTheLocks) {
  std::promise<bool> locksFree;
  agent_.setDelivery([&](const Event& e, const std::string& name) {
    const bool stateFree = state_->mu.try_lock();
    if (stateFree) state_->mu.unlock();
    const bool configFree = config_->mu.try_lock();
    if (configFree) config_->mu.unlock();
    locksFree.set_value(stateFree && configFree && e.ID == 1 && name == "test-host");
    recordDelivery(e, name);
  });
  testing::internal::CaptureStderr();
  agent_.emit("newDevice", "New device: <tv>", "192.168.1.5 · AA:BB:CC:00:11:22", "warn");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(" event: New device: <tv> — 192.168.1.5 · AA:BB:CC:00:11:22\n"), std::string::npos)
      << log;
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].Title, "New device: <tv>");
  auto delivered = locksFree.get_future();
  ASSERT_EQ(delivered.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(delivered.get());
}

}  // namespace
}  // namespace brimol
