/*
 * Tests the monitor's internet check and watched-host check against the fixture's fake probes,
 * clock, config and state. Each test sets which addresses answer through probes_, runs
 * checkInternet or checkWatched, then reads samples, up/down flags, uptime buckets, emitted events
 * or stderr. Config is changed under config_->mu and state is read under a shared lock on
 * state_->mu.
 */
#include "monitor/monitor_test_fixture.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

// A host whose connect takes t; the sample's Ms is that time in milliseconds, so 12345us reads
// back as 12.345.
FakeHost answersIn(std::chrono::microseconds t) {
  FakeHost h;
  h.connectTime = t;
  return h;
}

class InternetCheckTest : public MonitorTest {
 protected:
  // Three internet targets, one IPv6; probes_ is keyed by the bare address, without brackets or
  // port.
  InternetCheckTest() : monitor_(monitor({}, {"10.9.0.1:443", "10.9.0.2:443", "[fd00::3]:443"})) {}

  void setRule(bool on) {
    std::lock_guard lock(config_->mu);
    config_->Rules.InternetDown = on;
  }
  LatencySample lastSample() {
    std::shared_lock lock(state_->mu);
    return state_->Latency->back();
  }

  Monitor monitor_;
};

TEST_F(InternetCheckTest, SampleHasTheBestTimeAndTheShareLost) {
  probes_.set("10.9.0.1", answersIn(24500us));
  probes_.set("fd00::3", answersIn(12345us));
  monitor_.checkInternet();
  EXPECT_DOUBLE_EQ(lastSample().Ms, 12.345);
  // Ms is the fastest of the answers (12.345 over 24.5), and two of three answering leaves a third
  // lost.
  EXPECT_DOUBLE_EQ(lastSample().Loss, 1 - 2.0 / 3);
  EXPECT_TRUE(state_->NetUp);
}

TEST_F(InternetCheckTest, OutageIsReportedWhenItEnds) {
  testing::internal::CaptureStderr();
  monitor_.checkInternet();  // nothing answers
  monitor_.checkInternet();  // still down: no second line
  const std::string log = testing::internal::GetCapturedStderr();
  // With no answer at all the sample holds -1 ms and a loss of 1.
  EXPECT_EQ(lastSample().Ms, -1);
  EXPECT_EQ(lastSample().Loss, 1);
  EXPECT_FALSE(state_->NetUp);
  // The outage is dated from the first failed check, before the clock moves.
  EXPECT_EQ(state_->NetDownAt, startTime());
  size_t lines = 0;
  // Every occurrence is counted, so a repeated line from the second failed check would fail here.
  for (size_t at = log.find("internet down"); at != std::string::npos; at = log.find("internet down", at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << log;
  // Nothing is emitted while the outage lasts; its end raises the single event.
  EXPECT_TRUE(events().empty());

  // 150.4 s of outage is titled 2m30s: the part under a second is dropped.
  clock_.advance(150s + 400ms);
  probes_.set("10.9.0.2", answersIn(30ms));
  monitor_.checkInternet();
  EXPECT_TRUE(state_->NetUp);
  const auto e = events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].Kind, "internetDown");
  EXPECT_EQ(e[0].Title, "Internet was down 2m30s");
  EXPECT_EQ(e[0].Detail, "From 14:00 to 14:02");  // local times
  EXPECT_EQ(e[0].Severity, "critical");
}

TEST_F(InternetCheckTest, RuleOffKeepsTheStateButRaisesNothing) {
  // With the rule off, NetUp still follows the probes, but no log line or event is produced.
  setRule(false);
  testing::internal::CaptureStderr();
  monitor_.checkInternet();
  EXPECT_FALSE(state_->NetUp);
  probes_.set("10.9.0.1", answersIn(5ms));
  monitor_.checkInternet();
  EXPECT_TRUE(state_->NetUp);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("internet down"), std::string::npos);
  EXPECT_TRUE(events().empty());

  // The rule is read afresh at each check, so this 45 s outage raises its event.
  setRule(true);  // the next outage is reported normally
  probes_.remove("10.9.0.1");
  monitor_.checkInternet();
  clock_.advance(45s);
  probes_.set("10.9.0.1", answersIn(5ms));
  monitor_.checkInternet();
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].Title, "Internet was down 45s");
}

class WatchedCheckTest : public MonitorTest {
 protected:
  WatchedCheckTest() : monitor_(monitor({})) {}

  void watch(std::vector<WatchHost> hosts) {
    std::lock_guard lock(config_->mu);
    config_->Watch = std::move(hosts);
  }

  Monitor monitor_;
};

TEST_F(WatchedCheckTest, OfflineKindFollowsTheHostKindAndBackIsInfo) {
  watch({{"w1", "Door camera", "192.168.1.20", 8000, "camera"},
         {"w2", "Recorder", "192.168.1.21", 0, "nvr"},
         {"w3", "Switch", "192.168.1.22", 0, "other"},
         {"w4", "Cam", "192.168.1.23", 0, "Camera"}});
  for (const char* ip : {"192.168.1.20", "192.168.1.21", "192.168.1.22", "192.168.1.23"}) {
    // Every host is up on the first check, so removing them next makes each a transition.
    probes_.set(ip, FakeHost(-1, {80}));
  }
  monitor_.checkWatched();  // first check of each: no event
  EXPECT_TRUE(events().empty());
  for (const char* ip : {"192.168.1.20", "192.168.1.21", "192.168.1.22", "192.168.1.23"}) {
    probes_.remove(ip);
  }
  monitor_.checkWatched();
  auto e = events();
  ASSERT_EQ(e.size(), 4u);
  // The kind comes from the host kind: camera gives cameraOffline, nvr gives nvrDisk, anything
  // else deviceOffline.
  EXPECT_EQ(e[0].Kind, "cameraOffline");
  EXPECT_EQ(e[0].Title, "Door camera is offline");
  EXPECT_EQ(e[0].Detail, "192.168.1.20 · check power / PoE port and cable");
  EXPECT_EQ(e[0].Severity, "critical");
  EXPECT_EQ(e[1].Kind, "nvrDisk");
  EXPECT_EQ(e[2].Kind, "deviceOffline");
  EXPECT_EQ(e[3].Kind, "deviceOffline");  // kinds compare exactly
  // A ping reply alone brings a host back; the back event is info for every kind.
  probes_.set("192.168.1.20", FakeHost(3));  // answers ping only
  monitor_.checkWatched();
  e = events();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[4].Kind, "info");
  EXPECT_EQ(e[4].Title, "Door camera is back online");
  EXPECT_EQ(e[4].Detail, "192.168.1.20");
  EXPECT_EQ(e[4].Severity, "info");
}

TEST_F(WatchedCheckTest, PortsTriedAndRefusalCountsAsUp) {
  watch({{"w1", "NVR", "192.168.1.30", 0, "nvr"}, {"w2", "Cam", "192.168.1.31", 37777, "camera"}});
  probes_.set("192.168.1.30", FakeHost(-1, {}, true));  // refuses every port
  monitor_.checkWatched();
  std::vector<std::pair<std::string, int>> tried;
  for (const auto& c : probes_.connects()) {
    tried.emplace_back(c.host, c.port);
    EXPECT_EQ(c.timeout, 2s);
  }
  // Port 0 means port 80 alone; a set port is tried first, and a camera then tries 80 and 554,
  // each within 2 s.
  EXPECT_EQ(tried, (std::vector<std::pair<std::string, int>>{
                       {"192.168.1.30", 80}, {"192.168.1.31", 37777}, {"192.168.1.31", 80}, {"192.168.1.31", 554}}));
  ASSERT_EQ(probes_.pings().size(), 1u);  // only the host no port answered for
  EXPECT_EQ(probes_.pings()[0].timeout, 1500ms);
  std::shared_lock lock(state_->mu);
  // A refused connection still shows the host is there, so it counts as up without a ping.
  EXPECT_TRUE(state_->HostUp.at("192.168.1.30"));
  EXPECT_FALSE(state_->HostUp.at("192.168.1.31"));
}

TEST_F(WatchedCheckTest, RuleOffRecordsButRaisesNothingAndSharedAddressesShareState) {
  watch({{"a", "One", "192.168.1.40", 0, "camera"}, {"b", "Two", "192.168.1.40", 0, "camera"}});
  {
    std::lock_guard lock(config_->mu);
    config_->Rules.DeviceOffline = false;
  }
  probes_.set("192.168.1.40", FakeHost(1));
  monitor_.checkWatched();
  probes_.remove("192.168.1.40");
  monitor_.checkWatched();
  EXPECT_TRUE(events().empty());
  std::shared_lock lock(state_->mu);
  const Bucket& bucket = state_->Uptime.at("192.168.1.40").begin()->second;
  // Each check records the shared address once per entry: two checks of two entries give Total 4,
  // the first check's two give Up 2.
  EXPECT_EQ(bucket.Total, 4);
  EXPECT_EQ(bucket.Up, 2);
}

}  // namespace
}  // namespace brimol
