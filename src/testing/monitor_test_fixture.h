// An agent on a fake network, for tests of the monitor: a fresh config and
// state in a temporary directory, a manual clock, fake probes, interfaces
// and tables. Its events are recorded in the state (events()).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "testing/fake_network.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace brimol {

class MonitorTest : public ::testing::Test {
 protected:
  // 2026-12-15 14:00:00 local time, one hour east of UTC.
  static Instant startTime() { return *Instant::parse("2026-12-15T14:00:00+01:00"); }

  MonitorTest()
      : config_(loadConfig(tmp_.path(), "test-host").value()),
        state_(loadState(tmp_.path(), clock_)),
        agent_(*config_, *state_, tmp_.path(), clock_.now()) {}

  std::vector<Event> events() const { return state_->eventsSince(Instant()); }

  // Changes the configuration as the API would.
  void configure(const std::function<void(ConfigData&)>& change) { ASSERT_TRUE(config_->update(change)); }

  TempDir tmp_;
  ManualClock clock_{startTime()};
  std::unique_ptr<Config> config_;
  std::unique_ptr<State> state_;
  Agent agent_;
  FakeProbes probes_;
  FakeNetworkTables tables_;
};

}  // namespace brimol
