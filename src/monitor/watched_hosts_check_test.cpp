#include "monitor/watched_hosts_check.h"

#include <map>
#include <string>
#include <vector>

#include "testing/monitor_test_fixture.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

class WatchedCheckTest : public MonitorTest {
 protected:
  void watch(std::vector<WatchHost> hosts) {
    configure([&](ConfigData& c) { c.watch = std::move(hosts); });
  }

  WatchedHostsCheck check_{agent_, probes_};
};

TEST_F(WatchedCheckTest, OfflineKindFollowsTheHostKindAndBackIsInfo) {
  watch({{"w1", "Door camera", "192.168.1.20", 8000, "camera"},
         {"w2", "Recorder", "192.168.1.21", 0, "nvr"},
         {"w3", "Switch", "192.168.1.22", 0, "other"},
         {"w4", "Cam", "192.168.1.23", 0, "Camera"}});
  for (const char* ip : {"192.168.1.20", "192.168.1.21", "192.168.1.22", "192.168.1.23"}) {
    probes_.set(ip, FakeHost(-1, {80}));
  }
  check_.run();  // first check of each: no event
  EXPECT_TRUE(events().empty());
  for (const char* ip : {"192.168.1.20", "192.168.1.21", "192.168.1.22", "192.168.1.23"}) {
    probes_.remove(ip);
  }
  check_.run();
  auto e = events();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].kind, "cameraOffline");
  EXPECT_EQ(e[0].title, "Door camera is offline");
  EXPECT_EQ(e[0].detail, "192.168.1.20 · check power / PoE port and cable");
  EXPECT_EQ(e[0].severity, "critical");
  EXPECT_EQ(e[1].kind, "nvrDisk");
  EXPECT_EQ(e[2].kind, "deviceOffline");
  EXPECT_EQ(e[3].kind, "deviceOffline");     // kinds compare exactly
  probes_.set("192.168.1.20", FakeHost(3));  // answers ping only
  check_.run();
  e = events();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[4].kind, "info");
  EXPECT_EQ(e[4].title, "Door camera is back online");
  EXPECT_EQ(e[4].detail, "192.168.1.20");
  EXPECT_EQ(e[4].severity, "info");
}

TEST_F(WatchedCheckTest, PortsTriedAndRefusalCountsAsUp) {
  watch({{"w1", "NVR", "192.168.1.30", 0, "nvr"}, {"w2", "Cam", "192.168.1.31", 37777, "camera"}});
  probes_.set("192.168.1.30", FakeHost(-1, {}, true));  // refuses every port
  check_.run();
  // The hosts are checked side by side: the order of the ports holds for
  // each host, not across them.
  std::map<std::string, std::vector<int>> tried;
  for (const auto& c : probes_.connects()) {
    tried[c.host].push_back(c.port);
    EXPECT_EQ(c.timeout, 2s);
  }
  EXPECT_EQ(tried,
            (std::map<std::string, std::vector<int>>{{"192.168.1.30", {80}}, {"192.168.1.31", {37777, 80, 554}}}));
  ASSERT_EQ(probes_.pings().size(), 1u);  // only the host no port answered for
  EXPECT_EQ(probes_.pings()[0].timeout, 1500ms);
  // A host found up keeps a full hour; one found down an empty one.
  EXPECT_EQ(state_->uptimeOf("192.168.1.30").hours.back(), 1);
  EXPECT_EQ(state_->uptimeOf("192.168.1.31").hours.back(), 0);
}

TEST_F(WatchedCheckTest, RuleOffRecordsButRaisesNothingAndSharedAddressesShareState) {
  watch({{"a", "One", "192.168.1.40", 0, "camera"}, {"b", "Two", "192.168.1.40", 0, "camera"}});
  configure([](ConfigData& c) { c.rules.deviceOffline = false; });
  probes_.set("192.168.1.40", FakeHost(1));
  check_.run();
  probes_.remove("192.168.1.40");
  check_.run();
  EXPECT_TRUE(events().empty());
  // Both hosts counted twice, up once each: half the hour.
  EXPECT_EQ(state_->uptimeOf("192.168.1.40").hours.back(), 0.5);
}

}  // namespace
}  // namespace brimol
