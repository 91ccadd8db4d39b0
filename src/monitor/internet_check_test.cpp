/*
 * Tests InternetCheck against the monitor fixture's fake probes and clock, using three targets,
 * one a bracketed IPv6 address. The tests check the recorded latency sample, the state's up/down
 * status, the single log line of an outage and the event raised when it ends. They also check that
 * turning the rule off silences only the reporting.
 */
#include "monitor/internet_check.h"

#include "testing/captured_log.h"
#include "testing/monitor_test_fixture.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

FakeHost answersIn(std::chrono::microseconds t) {
  FakeHost h;
  h.connectTime = t;
  return h;
}

class InternetCheckTest : public MonitorTest {
 protected:
  void setRule(bool on) {
    configure([on](ConfigData& c) { c.rules.internetDown = on; });
  }
  LatencySample lastSample() { return state_->latency().back(); }
  bool netUp() { return state_->netStatus().up; }

  // Probes are set by bare host, so the bracketed target is looked up as fd00::3.
  InternetCheck check_{agent_, clock_, probes_, {"10.9.0.1:443", "10.9.0.2:443", "[fd00::3]:443"}};
};

TEST_F(InternetCheckTest, SampleHasTheBestTimeAndTheShareLost) {
  probes_.set("10.9.0.1", answersIn(24500us));
  probes_.set("fd00::3", answersIn(12345us));
  check_.run();
  EXPECT_DOUBLE_EQ(lastSample().ms, 12.345);
  EXPECT_DOUBLE_EQ(lastSample().loss, 1 - 2.0 / 3);
  EXPECT_TRUE(netUp());
}

TEST_F(InternetCheckTest, OutageIsReportedWhenItEnds) {
  CapturedLog captured;
  check_.run();  // nothing answers
  check_.run();  // still down: no second line
  const std::string log = captured.text();
  EXPECT_EQ(lastSample().ms, -1);
  EXPECT_EQ(lastSample().loss, 1);
  EXPECT_FALSE(netUp());
  EXPECT_EQ(state_->netStatus().downAt, startTime());
  size_t lines = 0;
  for (size_t at = log.find("internet down"); at != std::string::npos; at = log.find("internet down", at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_TRUE(events().empty());

  // 150.4 s rounds to 150 s, shown as 2m30s. The local times 14:00 and 14:02 rest on the fixture's
  // start time and zone.
  clock_.advance(150s + 400ms);
  probes_.set("10.9.0.2", answersIn(30ms));
  check_.run();
  EXPECT_TRUE(netUp());
  const auto e = events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].kind, "internetDown");
  EXPECT_EQ(e[0].title, "Internet was down 2m30s");
  EXPECT_EQ(e[0].detail, "From 14:00 to 14:02");  // local times
  EXPECT_EQ(e[0].severity, "critical");
}

TEST_F(InternetCheckTest, RuleOffKeepsTheStateButRaisesNothing) {
  setRule(false);
  CapturedLog captured;
  check_.run();
  EXPECT_FALSE(netUp());
  probes_.set("10.9.0.1", answersIn(5ms));
  check_.run();
  EXPECT_TRUE(netUp());
  EXPECT_EQ(captured.text().find("internet down"), std::string::npos);
  EXPECT_TRUE(events().empty());

  // With the rule back on, the next outage is measured from its own start, so it reports 45 s and
  // not the earlier outage.
  setRule(true);  // the next outage is reported normally
  probes_.remove("10.9.0.1");
  check_.run();
  clock_.advance(45s);
  probes_.set("10.9.0.1", answersIn(5ms));
  check_.run();
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].title, "Internet was down 45s");
}

}  // namespace
}  // namespace brimol
