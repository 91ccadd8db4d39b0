#include "monitor/device_scan.h"

#include <algorithm>

#include "common/ipv4.h"
#include "testing/captured_log.h"
#include "testing/fake_interfaces.h"
#include "testing/monitor_test_fixture.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

// The agent at 192.168.1.23/24 on eth0; the router at .1.
NetInterface eth0() {
  return {"eth0", true, false, std::string("\x3c\x52\x82\x0a\x1b\xff", 6),
          {{true, *parseIpv4("192.168.1.23"), 0xFFFFFF00}}};
}

class DeviceScanTest : public MonitorTest {
 protected:
  DeviceScanTest() {
    tables_.setGateway("192.168.1.1");
    probes_.set("192.168.1.1", FakeHost(1.5, {53, 80, 443}, true, "router.lan"));
    // Answers ping, a Hikvision camera.
    probes_.set("192.168.1.20", FakeHost(4, {80, 554, 8000}, false, "cam-door.lan"));
    // Ignores ping; found by a refused fallback port.
    probes_.set("192.168.1.30", FakeHost(-1, {9100}, true));
    tables_.setArp({{"192.168.1.1", "00:1A:2B:3C:4D:5E"}, {"192.168.1.20", "C0:56:E3:AA:BB:CC"},
                    {"192.168.1.30", "00:00:48:11:22:33"}, {"192.168.1.23", "FF:00:00:00:00:01"}});
  }

  Device device(const std::string& key) {
    const std::optional<Device> found = state_->device(key);
    EXPECT_TRUE(found.has_value()) << key;
    return found.value_or(Device{});
  }
  Instant lastScan() const { return state_->netStatus().lastScan; }

  FakeInterfaces interfaces_{std::vector<NetInterface>{eth0()}};
  DeviceScan scan_{agent_, {clock_, probes_, interfaces_, tables_}};
};

TEST_F(DeviceScanTest, FirstScanRecordsEveryDeviceSilently) {
  CapturedLog captured;
  scan_.run();
  const std::string log = captured.text();
  EXPECT_NE(log.find(" scan: 4 devices online on 192.168.1.0/24\n"), std::string::npos) << log;
  EXPECT_TRUE(events().empty());

  const Device self = device("3C:52:82:0A:1B:FF");  // the interface's MAC, not the ARP table's
  EXPECT_EQ(self.IP, "192.168.1.23");
  EXPECT_EQ(self.LatencyMs, 0);
  const Device router = device("00:1A:2B:3C:4D:5E");
  EXPECT_EQ(router.Type, "router");
  EXPECT_EQ(router.Hostname, "router.lan");
  EXPECT_EQ(router.OpenPorts, (std::vector<int>{80, 443}));  // 53 is not on the port list
  const Device camera = device("C0:56:E3:AA:BB:CC");
  EXPECT_EQ(camera.Vendor, "Hangzhou Hikvision");
  EXPECT_EQ(camera.Hostname, "cam-door.lan");
  EXPECT_EQ(camera.Type, "camera");
  EXPECT_EQ(camera.LatencyMs, 4);
  EXPECT_TRUE(camera.Online);
  EXPECT_EQ(camera.FirstSeen, clock_.now());
  const Device printer = device("00:00:48:11:22:33");
  EXPECT_EQ(printer.Type, "printer");
  EXPECT_EQ(printer.OpenPorts, (std::vector<int>{9100}));
  EXPECT_EQ(lastScan(), clock_.now());
  EXPECT_EQ(lastScan().offsetSeconds(), 0);  // stamped in UTC
  EXPECT_TRUE(std::filesystem::exists(tmp_.path() + "/state.json"));

  // The sweep pinged every other address once with 800 ms and tried the
  // fallback ports in order with 300 ms on the silent ones.
  const auto pings = probes_.pings();
  EXPECT_EQ(pings.size(), 253u);
  EXPECT_TRUE(std::all_of(pings.begin(), pings.end(), [](auto& p) { return p.timeout == 800ms; }));
  std::vector<int> fallback;
  for (const auto& c : probes_.connects()) {
    if (c.host == "192.168.1.77") {
      fallback.push_back(c.port);
      EXPECT_EQ(c.timeout, 300ms);
    }
  }
  EXPECT_EQ(fallback, (std::vector<int>{80, 443, 554, 22, 445}));
}

TEST_F(DeviceScanTest, LaterScansRaiseNewDevicesAndMarkTheMissingOffline) {
  scan_.run();
  probes_.remove("192.168.1.30");
  probes_.set("192.168.1.9", FakeHost(2, {3389, 445}, false, "desk-pc"));
  probes_.set("192.168.1.10", FakeHost(2));
  tables_.setArp({{"192.168.1.1", "00:1A:2B:3C:4D:5E"}, {"192.168.1.20", "C0:56:E3:AA:BB:CC"},
                  {"192.168.1.9", "00:15:5D:01:02:03"}});
  clock_.advance(5min);
  scan_.run();

  const auto e = events();
  ASSERT_EQ(e.size(), 2u);
  // In the byte-order sort of the addresses: .10 before .9.
  EXPECT_EQ(e[0].Kind, "newDevice");
  EXPECT_EQ(e[0].Title, "New device: Unknown device");
  EXPECT_EQ(e[0].Detail, "192.168.1.10 · ");
  EXPECT_EQ(e[0].Severity, "warn");
  EXPECT_EQ(e[1].Title, "New device: desk-pc");
  EXPECT_EQ(e[1].Detail, "192.168.1.9 · 00:15:5D:01:02:03");
  EXPECT_EQ(device("00:15:5D:01:02:03").Type, "computer");
  EXPECT_EQ(device("00:15:5D:01:02:03").Vendor, "Microsoft");
  EXPECT_FALSE(device("00:00:48:11:22:33").Online);
  EXPECT_TRUE(device("ip:192.168.1.10").Online);
}

TEST_F(DeviceScanTest, NewDeviceRuleOffRaisesNothing) {
  scan_.run();
  configure([](Config& c) { c.Rules.NewDevice = false; });
  probes_.set("192.168.1.9", FakeHost(2));
  clock_.advance(5min);
  scan_.run();
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(device("ip:192.168.1.9").Online);
}

TEST_F(DeviceScanTest, DeviceFirstSeenWithoutMacIsReKeyedWithoutAnEvent) {
  tables_.setArp({});
  scan_.run();
  const Device before = device("ip:192.168.1.20");
  EXPECT_EQ(before.Vendor, "");
  tables_.setArp({{"192.168.1.20", "C0:56:E3:AA:BB:CC"}});
  clock_.advance(5min);
  scan_.run();
  EXPECT_TRUE(events().empty());
  const Device after = device("C0:56:E3:AA:BB:CC");
  EXPECT_EQ(after.FirstSeen, before.FirstSeen);
  EXPECT_EQ(after.Vendor, "Hangzhou Hikvision");
  EXPECT_FALSE(state_->device("ip:192.168.1.20").has_value());
}

TEST_F(DeviceScanTest, KnownMacMissingFromArpBecomesANewIpDevice) {
  scan_.run();
  tables_.setArp({{"192.168.1.1", "00:1A:2B:3C:4D:5E"}});
  clock_.advance(5min);
  scan_.run();
  EXPECT_FALSE(device("C0:56:E3:AA:BB:CC").Online);
  EXPECT_TRUE(device("ip:192.168.1.20").Online);
  const auto e = events();
  ASSERT_EQ(e.size(), 2u);  // .20 and .30 lost their ARP entries
  EXPECT_EQ(e[0].Title, "New device: cam-door.lan");
}

TEST_F(DeviceScanTest, SameMacOnTwoAddressesIsOneDeviceUnderTheLaterAddress) {
  probes_.set("192.168.1.100", FakeHost(3));
  tables_.setArp({{"192.168.1.1", "00:1A:2B:3C:4D:5E"}, {"192.168.1.20", "C0:56:E3:AA:BB:CC"},
                  {"192.168.1.100", "C0:56:E3:AA:BB:CC"}});
  CapturedLog captured;
  scan_.run();
  const std::string log = captured.text();
  // "192.168.1.100" < "192.168.1.20" as text: .20 comes later and wins.
  EXPECT_EQ(device("C0:56:E3:AA:BB:CC").IP, "192.168.1.20");
  EXPECT_NE(log.find("scan: 4 devices online"), std::string::npos) << log;  // self, router, camera, .30
}

TEST_F(DeviceScanTest, NewOpenPortsOnTheRouterOnly) {
  scan_.run();
  probes_.set("192.168.1.1", FakeHost(1, {80, 443, 8080, 22}, false, "router.lan"));
  probes_.set("192.168.1.20", FakeHost(4, {80, 554, 8000, 8080}));
  clock_.advance(5min);
  scan_.run();
  auto e = events();
  ASSERT_EQ(e.size(), 2u);
  std::sort(e.begin(), e.end(), [](const Event& a, const Event& b) { return a.Detail < b.Detail; });
  EXPECT_EQ(e[0].Kind, "openPort");
  EXPECT_EQ(e[0].Title, "New open port on the router");
  EXPECT_EQ(e[0].Detail, "Port 22 · 192.168.1.1");
  EXPECT_EQ(e[1].Detail, "Port 8080 · 192.168.1.1");
  EXPECT_EQ(device("00:1A:2B:3C:4D:5E").OpenPorts, (std::vector<int>{22, 80, 443, 8080}));
}

TEST_F(DeviceScanTest, RouterWithNoPortsBeforeOrRuleOffRaisesNoOpenPortEvent) {
  probes_.set("192.168.1.1", FakeHost(1));
  scan_.run();
  probes_.set("192.168.1.1", FakeHost(1, {80}));
  clock_.advance(5min);
  scan_.run();  // the previous list was empty
  configure([](Config& c) { c.Rules.NewOpenPort = false; });
  probes_.set("192.168.1.1", FakeHost(1, {80, 443}));
  clock_.advance(5min);
  scan_.run();
  EXPECT_TRUE(events().empty());
}

TEST_F(DeviceScanTest, FailedDetectionLeavesTheStateAlone) {
  FakeInterfaces none{std::vector<NetInterface>{}};
  DeviceScan noNetwork(agent_, {clock_, probes_, none, tables_});
  CapturedLog captured;
  noNetwork.run();
  const std::string log = captured.text();
  EXPECT_NE(log.find(" scan: no private IPv4 network found\n"), std::string::npos) << log;
  EXPECT_TRUE(lastScan().isZero());
  EXPECT_TRUE(probes_.pings().empty());
}

TEST_F(DeviceScanTest, ASecondScanWhileOneRunsReturnsAtOnce) {
  std::lock_guard held(agent_.scanning);
  scan_.run();
  EXPECT_TRUE(probes_.pings().empty());
  EXPECT_TRUE(lastScan().isZero());
}

}  // namespace
}  // namespace brimol
