// An agent on a fake network, for tests of the monitor: a fresh config and
// state in a temporary directory, a manual clock, fake probes, interfaces
// and tables, and the events delivered.
#pragma once

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "monitor/fake_network.h"
#include "monitor/monitor.h"
#include "platform/temp_dir.h"

namespace brimol {

class MonitorTest : public ::testing::Test {
 protected:
  // 2026-12-15 14:00:00 local time, one hour east of UTC.
  static Instant startTime() { return *Instant::parse("2026-12-15T14:00:00+01:00"); }

  MonitorTest()
      : config_(loadConfig(tmp_.path(), "test-host").value()),
        state_(loadState(tmp_.path(), clock_)),
        agent_(*config_, *state_, tmp_.path(), clock_.now()) {
    agent_.setDelivery([this](const Event& e, const std::string& name) { recordDelivery(e, name); });
  }

  // Deliveries run on threads of their own; none may outlive the fixture.
  ~MonitorTest() override {
    std::unique_lock lock(deliveredMu_);
    deliveredChanged_.wait_for(lock, std::chrono::seconds(10),
                               [&] { return static_cast<int64_t>(delivered_.size()) >= state_->NextEvent; });
  }

  void recordDelivery(const Event& e, const std::string& name) {
    std::lock_guard lock(deliveredMu_);
    delivered_.push_back({e, name});
    deliveredChanged_.notify_all();
  }

  Monitor monitor(std::vector<NetInterface> interfaces, std::vector<std::string> targets = {}) {
    interfaces_ = std::make_unique<FakeInterfaces>(std::move(interfaces));
    return Monitor(agent_, {clock_, probes_, *interfaces_, tables_, std::move(targets), {}});
  }

  std::vector<Event> events() const { return state_->eventsSince(Instant()); }

  TempDir tmp_;
  ManualClock clock_{startTime()};
  std::unique_ptr<Config> config_;
  std::unique_ptr<State> state_;
  Agent agent_;
  FakeProbes probes_;
  FakeNetworkTables tables_;
  std::unique_ptr<FakeInterfaces> interfaces_;
  std::mutex deliveredMu_;
  std::condition_variable deliveredChanged_;
  std::vector<std::pair<Event, std::string>> delivered_;
};

}  // namespace brimol
