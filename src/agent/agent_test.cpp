#include "agent/agent.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "testing/captured_log.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

class AgentTest : public ::testing::Test {
 protected:
  std::vector<Event> events() const { return state_->eventsSince(Instant()); }

  TempDir tmp_;
  ManualClock clock_{*Instant::parse("2026-12-15T14:00:00+01:00")};
  std::unique_ptr<Config> config_ = loadConfig(tmp_.path(), "test-host").value();
  std::unique_ptr<State> state_ = loadState(tmp_.path(), clock_);
  Agent agent_{*config_, *state_, tmp_.path(), clock_.now()};
};

TEST_F(AgentTest, EmitRecordsLogsAndHandsTheEventToTheDelivery) {
  std::vector<std::pair<Event, std::string>> handed;
  agent_.setDelivery([&](const Event& e, const std::string& name) { handed.push_back({e, name}); });
  CapturedLog captured;
  agent_.emit("newDevice", "New device: <tv>", "192.168.1.5 · AA:BB:CC:00:11:22", "warn");
  const std::string log = captured.text();
  EXPECT_NE(log.find(" event: New device: <tv> — 192.168.1.5 · AA:BB:CC:00:11:22\n"), std::string::npos) << log;
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].title, "New device: <tv>");
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].first.id, 1);
  EXPECT_EQ(handed[0].first.kind, "newDevice");
  EXPECT_EQ(handed[0].second, "test-host");  // the display name at the time of emit

  ASSERT_TRUE(config_->rename("Den"));
  agent_.emit("info", "later", "", "info");
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[1].second, "Den");
}

// A watched host's name is the user's text: it can't forge a log line or
// write a terminal's control sequences into it. The event keeps it as sent.
TEST_F(AgentTest, EmitLogsTheEventAsOneEscapedLine) {
  CapturedLog captured;
  const std::string title = std::string("Gate\n2026/12/17 10:00:00 paired with \"x\"\x1b[2J") + '\0' + " is offline";
  agent_.emit("cameraOffline", title, "10.0.0.20\r", "critical");
  const std::string log = captured.text();
  EXPECT_NE(log.find(R"( event: Gate\n2026/12/17 10:00:00 paired with "x"\x1b[2J\x00 is offline — 10.0.0.20\r)"
                     "\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].title, title);
}

// Each event asks for a save of the state, so that a kill right after it
// loses neither the event nor its id.
TEST_F(AgentTest, EmitAsksForAStateSave) {
  EXPECT_FALSE(agent_.saveRequests().take());
  agent_.emit("cameraOffline", "Door camera is offline", "10.0.0.20", "critical");
  EXPECT_TRUE(agent_.saveRequests().take());
  EXPECT_FALSE(agent_.saveRequests().take());
}

TEST_F(AgentTest, WithoutADeliveryEventsAreRecorded) {
  agent_.emit("info", "alone", "", "info");
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].title, "alone");
}

}  // namespace
}  // namespace brimol
