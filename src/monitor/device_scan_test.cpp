#include "monitor/device_scan.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/core.h>

#include "common/ipv4.h"
#include "testing/captured_log.h"
#include "testing/fake_device_asking.h"
#include "testing/fake_interfaces.h"
#include "testing/monitor_test_fixture.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

// The agent at 192.168.1.23/24 on eth0; the router at .1.
NetInterface eth0() {
  return {"eth0",
          true,
          false,
          std::string("\x3c\x52\x82\x0a\x1b\xff", 6),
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
    tables_.setArp({{"192.168.1.1", "00:1A:2B:3C:4D:5E"},
                    {"192.168.1.20", "C0:56:E3:AA:BB:CC"},
                    {"192.168.1.30", "00:00:48:11:22:33"},
                    {"192.168.1.23", "FF:00:00:00:00:01"}});
  }

  Device device(const std::string& key) {
    const std::map<std::string, Device> devices = state_->devicesByKey();
    const auto found = devices.find(key);
    EXPECT_TRUE(found != devices.end()) << key;
    return found == devices.end() ? Device{} : found->second;
  }
  Instant lastScan() const { return state_->netStatus().lastScan; }

  FakeInterfaces interfaces_{std::vector<NetInterface>{eth0()}};
  FakeDeviceAsking asking_;
  DeviceScan scan_{agent_, {clock_, probes_, asking_, interfaces_, tables_}};
};

TEST_F(DeviceScanTest, FirstScanRecordsEveryDeviceSilently) {
  CapturedLog captured;
  scan_.run();
  const std::string log = captured.text();
  EXPECT_NE(log.find(" scan: 4 devices online on 192.168.1.0/24\n"), std::string::npos) << log;
  EXPECT_TRUE(events().empty());

  const Device self = device("3C:52:82:0A:1B:FF");  // the interface's MAC, not the ARP table's
  EXPECT_EQ(self.ip, "192.168.1.23");
  EXPECT_EQ(self.latencyMs, 0);
  const Device router = device("00:1A:2B:3C:4D:5E");
  EXPECT_EQ(router.type, "router");
  EXPECT_EQ(router.hostname, "router.lan");
  EXPECT_EQ(router.openPorts, (std::vector<int>{80, 443}));  // 53 is not on the port list
  const Device camera = device("C0:56:E3:AA:BB:CC");
  EXPECT_EQ(camera.vendor, "Hangzhou Hikvision");
  EXPECT_EQ(camera.hostname, "cam-door.lan");
  EXPECT_EQ(camera.type, "camera");
  EXPECT_EQ(camera.latencyMs, 4);
  EXPECT_TRUE(camera.online);
  EXPECT_EQ(camera.firstSeen, clock_.now());
  const Device printer = device("00:00:48:11:22:33");
  EXPECT_EQ(printer.type, "printer");
  EXPECT_EQ(printer.openPorts, (std::vector<int>{9100}));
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
  tables_.setArp({{"192.168.1.1", "00:1A:2B:3C:4D:5E"},
                  {"192.168.1.20", "C0:56:E3:AA:BB:CC"},
                  {"192.168.1.9", "00:15:5D:01:02:03"}});
  clock_.advance(5min);
  scan_.run();

  const auto e = events();
  ASSERT_EQ(e.size(), 2u);
  // In the byte-order sort of the addresses: .10 before .9.
  EXPECT_EQ(e[0].kind, "newDevice");
  EXPECT_EQ(e[0].title, "New device: Unknown device");
  EXPECT_EQ(e[0].detail, "192.168.1.10 · ");
  EXPECT_EQ(e[0].severity, "warn");
  EXPECT_EQ(e[1].title, "New device: desk-pc");
  EXPECT_EQ(e[1].detail, "192.168.1.9 · 00:15:5D:01:02:03");
  EXPECT_EQ(device("00:15:5D:01:02:03").type, "computer");
  EXPECT_EQ(device("00:15:5D:01:02:03").vendor, "Microsoft");
  EXPECT_FALSE(device("00:00:48:11:22:33").online);
  EXPECT_TRUE(device("ip:192.168.1.10").online);
}

TEST_F(DeviceScanTest, NewDeviceRuleOffRaisesNothing) {
  scan_.run();
  configure([](ConfigData& c) { c.rules.newDevice = false; });
  probes_.set("192.168.1.9", FakeHost(2));
  clock_.advance(5min);
  scan_.run();
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(device("ip:192.168.1.9").online);
}

TEST_F(DeviceScanTest, DeviceFirstSeenWithoutMacIsReKeyedWithoutAnEvent) {
  tables_.setArp({});
  scan_.run();
  const Device before = device("ip:192.168.1.20");
  EXPECT_EQ(before.vendor, "");
  tables_.setArp({{"192.168.1.20", "C0:56:E3:AA:BB:CC"}});
  clock_.advance(5min);
  scan_.run();
  EXPECT_TRUE(events().empty());
  const Device after = device("C0:56:E3:AA:BB:CC");
  EXPECT_EQ(after.firstSeen, before.firstSeen);
  EXPECT_EQ(after.vendor, "Hangzhou Hikvision");
  EXPECT_FALSE(state_->devicesByKey().contains("ip:192.168.1.20"));
}

TEST_F(DeviceScanTest, KnownMacMissingFromArpBecomesANewIpDevice) {
  scan_.run();
  tables_.setArp({{"192.168.1.1", "00:1A:2B:3C:4D:5E"}});
  clock_.advance(5min);
  scan_.run();
  EXPECT_FALSE(device("C0:56:E3:AA:BB:CC").online);
  EXPECT_TRUE(device("ip:192.168.1.20").online);
  const auto e = events();
  ASSERT_EQ(e.size(), 2u);  // .20 and .30 lost their ARP entries
  EXPECT_EQ(e[0].title, "New device: cam-door.lan");
}

TEST_F(DeviceScanTest, SameMacOnTwoAddressesIsOneDeviceUnderTheLaterAddress) {
  probes_.set("192.168.1.100", FakeHost(3));
  tables_.setArp({{"192.168.1.1", "00:1A:2B:3C:4D:5E"},
                  {"192.168.1.20", "C0:56:E3:AA:BB:CC"},
                  {"192.168.1.100", "C0:56:E3:AA:BB:CC"}});
  CapturedLog captured;
  scan_.run();
  const std::string log = captured.text();
  // "192.168.1.100" < "192.168.1.20" as text: .20 comes later and wins.
  EXPECT_EQ(device("C0:56:E3:AA:BB:CC").ip, "192.168.1.20");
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
  std::sort(e.begin(), e.end(), [](const Event& a, const Event& b) { return a.detail < b.detail; });
  EXPECT_EQ(e[0].kind, "openPort");
  EXPECT_EQ(e[0].title, "New open port on the router");
  EXPECT_EQ(e[0].detail, "Port 22 · 192.168.1.1");
  EXPECT_EQ(e[1].detail, "Port 8080 · 192.168.1.1");
  EXPECT_EQ(device("00:1A:2B:3C:4D:5E").openPorts, (std::vector<int>{22, 80, 443, 8080}));
}

TEST_F(DeviceScanTest, RouterWithNoPortsBeforeOrRuleOffRaisesNoOpenPortEvent) {
  probes_.set("192.168.1.1", FakeHost(1));
  scan_.run();
  probes_.set("192.168.1.1", FakeHost(1, {80}));
  clock_.advance(5min);
  scan_.run();  // the previous list was empty
  configure([](ConfigData& c) { c.rules.newOpenPort = false; });
  probes_.set("192.168.1.1", FakeHost(1, {80, 443}));
  clock_.advance(5min);
  scan_.run();
  EXPECT_TRUE(events().empty());
}

TEST_F(DeviceScanTest, FailedDetectionLeavesTheStateAlone) {
  FakeInterfaces none{std::vector<NetInterface>{}};
  DeviceScan noNetwork(agent_, {clock_, probes_, asking_, none, tables_});
  CapturedLog captured;
  noNetwork.run();
  const std::string log = captured.text();
  EXPECT_NE(log.find(" scan: no private IPv4 network found\n"), std::string::npos) << log;
  EXPECT_TRUE(lastScan().isZero());
  EXPECT_TRUE(probes_.pings().empty());
}

// A scan learns everything first and changes the state once, at its end:
// while it is under way, readers (the API, the dashboard) see the devices as
// the scan before left them, and another scan does not start beside it.
TEST_F(DeviceScanTest, AScanIsAppliedWholeAtItsEndAndRunsAlone) {
  scan_.run();
  const std::map<std::string, Device> before = state_->devicesByKey();
  const uint64_t revision = state_->devicesRevision();
  const Instant firstScan = lastScan();

  probes_.set("192.168.1.1", FakeHost(1.5, {80, 443, 22}, true, "gateway.lan"));
  probes_.remove("192.168.1.20");
  probes_.set("192.168.1.9", FakeHost(2, {}, false, "desk-pc"));
  std::mutex mu;
  std::condition_variable changed;
  bool holding = false, released = false;
  probes_.onReverseLookup([&](const std::string&) {
    std::unique_lock lock(mu);
    holding = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  clock_.advance(5min);
  std::thread scanning([&] { scan_.run(); });
  {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return holding; });
  }
  // Half way: the sweep and the ARP table are read, names are being looked up.
  EXPECT_EQ(state_->devicesRevision(), revision);
  EXPECT_EQ(lastScan(), firstScan);
  const std::map<std::string, Device> during = state_->devicesByKey();
  ASSERT_EQ(during.size(), before.size());
  for (const auto& [key, d] : before) {
    ASSERT_TRUE(during.contains(key)) << key;
    const Device& now = during.at(key);
    EXPECT_EQ(now.ip, d.ip) << key;
    EXPECT_EQ(now.hostname, d.hostname) << key;
    EXPECT_EQ(now.online, d.online) << key;
    EXPECT_EQ(now.lastSeen, d.lastSeen) << key;
    EXPECT_EQ(now.openPorts, d.openPorts) << key;
  }
  const size_t pings = probes_.pings().size();
  scan_.run();  // returns at once: one scan at a time
  EXPECT_EQ(probes_.pings().size(), pings);
  {
    std::lock_guard lock(mu);
    released = true;
    changed.notify_all();
  }
  scanning.join();

  EXPECT_EQ(state_->devicesRevision(), revision + 1);  // moved once, at the end
  EXPECT_EQ(lastScan(), clock_.now().utc());
  EXPECT_EQ(device("00:1A:2B:3C:4D:5E").hostname, "gateway.lan");
  EXPECT_FALSE(device("C0:56:E3:AA:BB:CC").online);
  EXPECT_EQ(device("ip:192.168.1.9").hostname, "desk-pc");
}

}  // namespace
}  // namespace brimol

namespace brimol {
namespace {

// Devices that reverse DNS can't name are asked; the first name told wins
// (mDNS, NetBIOS, UPnP), cleaned; one with a DNS name is not asked at all.
TEST_F(DeviceScanTest, DevicesWithoutADnsNameAreNamedByWhatTheyTell) {
  probes_.set("192.168.1.40", FakeHost(2));
  probes_.set("192.168.1.50", FakeHost(2));
  probes_.set("192.168.1.60", FakeHost(2));
  asking_.answer("192.168.1.1", {.netbiosName = "NOT-ASKED"});
  asking_.answer("192.168.1.30", {.mdns = {.reverseName = " Office\x01-Printer\n", .model = "LaserJet 400"}});
  asking_.answer("192.168.1.40", {.netbiosName = "STUDY-PC"});
  asking_.offerDescription("192.168.1.50", "http://192.168.1.50:8200/rootDesc.xml",
                           {.friendlyName = "Living Room",
                            .modelName = "MiniDLNA",
                            .deviceType = "urn:schemas-upnp-org:device:MediaServer:1"});
  asking_.answer("192.168.1.60", {.mdns = {.serviceHost = "den-nas", .model = "from-mdns"}, .netbiosName = "DEN"});
  asking_.offerDescription(
      "192.168.1.60", "http://192.168.1.60/d.xml",
      {.friendlyName = "Den", .modelName = "DS220+", .deviceType = "urn:schemas-upnp-org:device:MediaServer:1"});
  asking_.offerDescription("192.168.1.99", "http://192.168.1.99/d.xml", {.friendlyName = "Not on the scan"});
  scan_.run();

  EXPECT_EQ(asking_.searchedFrom(), std::vector<std::string>{"192.168.1.23"});
  EXPECT_FALSE(asking_.asked().contains("192.168.1.1"));
  EXPECT_FALSE(asking_.asked().contains("192.168.1.20"));
  EXPECT_FALSE(asking_.asked().contains("192.168.1.23"));  // the agent's own address
  EXPECT_EQ(device("00:1A:2B:3C:4D:5E").hostname, "router.lan");

  const Device printer = device("00:00:48:11:22:33");
  EXPECT_EQ(printer.hostname, "Office-Printer");
  EXPECT_EQ(printer.model, "LaserJet 400");
  const Device pc = device("ip:192.168.1.40");
  EXPECT_EQ(pc.hostname, "STUDY-PC");
  EXPECT_EQ(pc.type, "computer");
  const Device media = device("ip:192.168.1.50");
  EXPECT_EQ(media.hostname, "Living Room");
  EXPECT_EQ(media.model, "MiniDLNA");
  EXPECT_EQ(media.type, "unknown");
  const Device nas = device("ip:192.168.1.60");
  EXPECT_EQ(nas.hostname, "den-nas");
  EXPECT_EQ(nas.model, "DS220+");
  EXPECT_EQ(nas.type, "nas");

  std::vector<std::string> fetched = asking_.fetched();
  std::sort(fetched.begin(), fetched.end());
  EXPECT_EQ(fetched, (std::vector<std::string>{"http://192.168.1.50:8200/rootDesc.xml", "http://192.168.1.60/d.xml"}));
}

TEST_F(DeviceScanTest, ANameToldOnceStaysThroughSilenceAndARenameShowsAtTheNextScan) {
  probes_.set("192.168.1.40", FakeHost(2));
  asking_.answer("192.168.1.40", {.netbiosName = "STUDY-PC"});
  scan_.run();
  asking_.answer("192.168.1.40", {});
  clock_.advance(5min);
  scan_.run();
  EXPECT_EQ(device("ip:192.168.1.40").hostname, "STUDY-PC");
  EXPECT_EQ(device("ip:192.168.1.40").type, "unknown");  // types are what this scan learnt
  asking_.answer("192.168.1.40", {.mdns = {.reverseName = "den-pc"}});
  clock_.advance(5min);
  scan_.run();
  EXPECT_EQ(device("ip:192.168.1.40").hostname, "den-pc");
}

// A link sweep that hands back what the test set, or an error.
class FakeLinkSweep final : public LinkSweep {
 public:
  Result<ArpSweepResult> sweep(const LocalNet& net, const ArpFoundHandler& onFound) override {
    ++sweeps_;
    EXPECT_EQ(net.iface, "eth0");
    for (const ArpFound& found : result_.found) {
      onFound(found);
      if (afterEach_) afterEach_(found);
    }
    if (failure_) return Error(*failure_);
    return result_;
  }
  ArpSweepResult result_;
  std::optional<std::string> failure_;
  std::function<void(const ArpFound&)> afterEach_;  // the sweep goes on when it returns
  int sweeps_ = 0;
};

class DeviceScanByArpTest : public DeviceScanTest {
 protected:
  DeviceScanByArpTest() {
    // The ARP table knows other MACs: the sweep's own are the ones kept.
    tables_.setArp({{"192.168.1.1", "0A:0A:0A:0A:0A:0A"}, {"192.168.1.20", "0A:0A:0A:0A:0A:0B"}});
    // Drops every ping and every connection.
    probes_.set("192.168.1.45", FakeHost(-1));
    link_.result_.found = {{"192.168.1.1", "00:1A:2B:3C:4D:5E", 0.9},
                           {"192.168.1.20", "C0:56:E3:AA:BB:CC", 1.1},
                           {"192.168.1.45", "00:00:48:11:22:44", 2.5}};
    link_.result_.conflicts = {"192.168.1.20 claimed by C0:56:E3:AA:BB:CC and 02:BA:D0:00:00:01"};
  }

  FakeLinkSweep link_;
  DeviceScan arpScan_{agent_, {clock_, probes_, asking_, interfaces_, tables_, &link_}};
};

TEST_F(DeviceScanByArpTest, WhatAnswersArpIsFoundAndOnlyThatIsPinged) {
  CapturedLog captured;
  arpScan_.run();
  const std::string log = captured.text();
  EXPECT_NE(log.find(" scan: 4 devices online on 192.168.1.0/24\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" scan: ARP conflict: 192.168.1.20 claimed by C0:56:E3:AA:BB:CC and 02:BA:D0:00:00:01\n"),
            std::string::npos)
      << log;

  EXPECT_EQ(device("3C:52:82:0A:1B:FF").latencyMs, 0);
  EXPECT_EQ(device("00:1A:2B:3C:4D:5E").latencyMs, 1.5);  // its ping
  EXPECT_EQ(device("C0:56:E3:AA:BB:CC").latencyMs, 4);
  const Device silent = device("00:00:48:11:22:44");
  EXPECT_EQ(silent.latencyMs, 2.5);  // its ARP round trip
  EXPECT_EQ(silent.vendor, "Seiko Epson");
  EXPECT_TRUE(silent.online);
  // .30 answers ping, but not ARP: no device there on this link.
  EXPECT_FALSE(state_->devicesByKey().contains("00:00:48:11:22:33"));

  std::vector<std::string> pinged;
  for (const auto& p : probes_.pings()) {
    pinged.push_back(p.host);
    EXPECT_EQ(p.timeout, 800ms);
  }
  std::sort(pinged.begin(), pinged.end());
  EXPECT_EQ(pinged, (std::vector<std::string>{"192.168.1.1", "192.168.1.20", "192.168.1.45"}));
  for (const auto& c : probes_.connects())
    EXPECT_EQ(c.timeout, 400ms) << c.host << ":" << c.port;  // the port list only
}

TEST_F(DeviceScanByArpTest, AFailedArpSweepFallsBackToPingAndTcp) {
  // It fails after two devices answered: their learning is not kept.
  link_.result_.found.resize(2);
  link_.failure_ = "ARP request: No buffer space available";
  CapturedLog captured;
  arpScan_.run();
  const std::string log = captured.text();
  EXPECT_NE(log.find(" scan: ARP sweep failed (ARP request: No buffer space available); sweeping by ping and TCP\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" scan: 4 devices online on 192.168.1.0/24\n"), std::string::npos) << log;
  // Every address by the sweep, and the two that answered ARP once more,
  // as they were learnt before the failure.
  EXPECT_EQ(probes_.pings().size(), 253u + 2u);
  EXPECT_EQ(device("0A:0A:0A:0A:0A:0A").ip, "192.168.1.1");  // the MAC from the ARP table
  EXPECT_EQ(link_.sweeps_, 1);
}

TEST_F(DeviceScanByArpTest, EachDeviceIsLearntWhileTheSweepGoesOn) {
  // The sweep waits after each answer until the device's name is looked
  // up: learnt only after the sweep, the scan would hold it there.
  std::mutex mu;
  std::condition_variable lookedUp;
  std::set<std::string> names;
  probes_.onReverseLookup([&](const std::string& ip) {
    std::lock_guard lock(mu);
    names.insert(ip);
    lookedUp.notify_all();
  });
  std::vector<std::string> learntDuringSweep;
  link_.afterEach_ = [&](const ArpFound& found) {
    std::unique_lock lock(mu);
    if (lookedUp.wait_for(lock, 2s, [&] { return names.contains(found.ip); })) learntDuringSweep.push_back(found.ip);
  };
  arpScan_.run();
  EXPECT_EQ(learntDuringSweep, (std::vector<std::string>{"192.168.1.1", "192.168.1.20", "192.168.1.45"}));
}

TEST_F(DeviceScanByArpTest, AMacAtTwoAddressesIsLearntOnceMoreOnlyWhenTheOtherIsKept) {
  // The camera answers at .100 first, then at .20: .20 is kept (later as
  // text), learnt at the end; the router answers at .10 then .1: .10 is
  // kept, learnt as it answered.
  link_.result_.found = {{"192.168.1.100", "C0:56:E3:AA:BB:CC", 1},
                         {"192.168.1.10", "00:1A:2B:3C:4D:5E", 1},
                         {"192.168.1.20", "C0:56:E3:AA:BB:CC", 1},
                         {"192.168.1.1", "00:1A:2B:3C:4D:5E", 1}};
  std::mutex mu;
  std::multiset<std::string> lookups;
  probes_.onReverseLookup([&](const std::string& ip) {
    std::lock_guard lock(mu);
    lookups.insert(ip);
  });
  arpScan_.run();
  EXPECT_EQ(device("C0:56:E3:AA:BB:CC").ip, "192.168.1.20");
  EXPECT_EQ(device("C0:56:E3:AA:BB:CC").hostname, "cam-door.lan");
  EXPECT_EQ(device("C0:56:E3:AA:BB:CC").openPorts, (std::vector<int>{80, 554, 8000}));
  EXPECT_EQ(device("00:1A:2B:3C:4D:5E").ip, "192.168.1.10");
  EXPECT_EQ(lookups, (std::multiset<std::string>{"192.168.1.10", "192.168.1.100", "192.168.1.20", "192.168.1.23"}));
}

TEST_F(DeviceScanTest, PortsOfADeviceAreProbedAllAtOnceAndKeptInListOrder) {
  probes_.set("192.168.1.20", FakeHost(4, {8000, 80, 554, 62078, 22}, false, "cam-door.lan"));
  scan_.run();
  EXPECT_EQ(device("C0:56:E3:AA:BB:CC").openPorts, (std::vector<int>{22, 80, 554, 8000, 62078}));
  const std::vector<int> portList = {22,   23,   80,   139,  443,  445,  515,   554,   631,  3389,
                                     5000, 8000, 8008, 8080, 8899, 9100, 34567, 37777, 62078};
  int cameraRounds = 0;
  for (const auto& call : probes_.connectEachCalls()) {
    EXPECT_EQ(call.ports, portList) << call.ip;
    EXPECT_EQ(call.timeout, 400ms) << call.ip;
    if (call.ip == "192.168.1.20") ++cameraRounds;
  }
  EXPECT_EQ(cameraRounds, 1);
}

TEST_F(DeviceScanTest, AtMost256ConnectionAttemptsAreInFlight) {
  // 40 devices, every round of attempts taking a while.
  std::map<std::string, std::string> arp;
  for (int i = 100; i < 140; ++i) {
    const std::string ip = "192.168.1." + std::to_string(i);
    probes_.set(ip, FakeHost(1, {80}));
    arp[ip] = fmt::format("02:00:00:00:00:{:02X}", i);
  }
  tables_.setArp(arp);
  std::atomic<int> inFlight{0};
  std::atomic<int> most{0};
  probes_.onConnectEach([&](const std::string&, const std::vector<int>& ports) {
    const int now = inFlight += static_cast<int>(ports.size());
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(200ms);
    inFlight -= static_cast<int>(ports.size());
  });
  scan_.run();
  // 16 devices at a time: 304 attempts would be in flight without the bound.
  EXPECT_LE(most.load(), 256);
  EXPECT_GT(most.load(), 19);
}

}  // namespace
}  // namespace brimol
