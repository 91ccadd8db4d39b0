#include "agent/agent.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "testing/captured_log.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

class AgentTest : public ::testing::Test {
 protected:
  std::vector<Event> events() const { return state_->eventsSince(Instant()); }

  TempDir tmp_;
  ManualClock clock_{*Instant::parse("2026-12-15T14:00:00+01:00")};
  std::unique_ptr<Config> config_ = loadConfig(tmp_.path(), "test-host").value();
  std::unique_ptr<State> state_ = loadState(tmp_.path(), clock_);
  Agent agent_{*config_, *state_, tmp_.path(), clock_.now()};
};

TEST_F(AgentTest, EmitRecordsLogsAndHandsTheEventToTheWorker) {
  CapturedLog captured;
  agent_.emit("newDevice", "New device: <tv>", "192.168.1.5 · AA:BB:CC:00:11:22", "warn");
  const std::string log = captured.text();
  EXPECT_NE(log.find(" event: New device: <tv> — 192.168.1.5 · AA:BB:CC:00:11:22\n"), std::string::npos) << log;
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].title, "New device: <tv>");

  std::promise<std::pair<Event, std::string>> handed;
  std::jthread worker([&](std::stop_token stop) {
    agent_.deliverEvents(stop, [&](const Event& e, const std::string& name) { handed.set_value({e, name}); });
  });
  auto delivered = handed.get_future();
  ASSERT_EQ(delivered.wait_for(10s), std::future_status::ready);
  const auto [event, name] = delivered.get();
  EXPECT_EQ(event.id, 1);
  EXPECT_EQ(event.kind, "newDevice");
  EXPECT_EQ(name, "test-host");  // the display name at the time of emit
}

// A burst of events while deliveries are slow must neither grow without
// bound nor start a thread per event: the oldest waiting one gives way.
TEST_F(AgentTest, AFullQueueDropsTheOldestAndTheStopDrainsTheRest) {
  CapturedLog captured;
  for (size_t i = 1; i <= DeliveryQueue::kCapacity + 2; ++i) {
    agent_.emit("info", "event " + std::to_string(i), "", "info");
  }
  const std::string log = captured.text();
  EXPECT_NE(log.find(" event: not delivered, too many waiting: event 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" event: not delivered, too many waiting: event 2\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("too many waiting: event 3\n"), std::string::npos) << log;
  EXPECT_EQ(events().size(), DeliveryQueue::kCapacity + 2);  // every event is still recorded

  std::stop_source stop;
  stop.request_stop();  // the worker starts only at the stop: it drains and returns
  std::vector<int64_t> delivered;
  agent_.deliverEvents(stop.get_token(), [&](const Event& e, const std::string&) { delivered.push_back(e.id); });
  ASSERT_EQ(delivered.size(), DeliveryQueue::kCapacity);
  EXPECT_EQ(delivered.front(), 3);
  EXPECT_EQ(delivered.back(), static_cast<int64_t>(DeliveryQueue::kCapacity + 2));
}

TEST_F(AgentTest, WorkerWaitsForEventsUntilTheStop) {
  std::stop_source stop;
  std::promise<int64_t> first;
  std::jthread worker([&] {
    agent_.deliverEvents(stop.get_token(), [&](const Event& e, const std::string&) { first.set_value(e.id); });
  });
  agent_.emit("info", "later", "", "info");
  auto handed = first.get_future();
  ASSERT_EQ(handed.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(handed.get(), 1);
  stop.request_stop();
  worker.join();  // returns once stopped with nothing queued
}

}  // namespace
}  // namespace brimol
