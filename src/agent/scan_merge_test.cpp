/*
 * Checks mergeScan and storedDeviceOf against tables of cases. Small helpers build stored Devices,
 * scan finds, a map keyed by key() as the store keeps it, and the exact events expected. Each case
 * runs mergeScan with kNow as the stamp and kRouter as the gateway, then compares a one-line
 * summary of the devices after, the event list in order, and every device's map key against its
 * own key(). Two more tests trace which fields a found device keeps or takes, and how a stored
 * device is looked up by MAC, then by address.
 */
#include "agent/scan_merge.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

// kBefore is earlier than kNow: stored devices are seen at kBefore and every scan is stamped kNow,
// so a test can tell which instant a merged device holds.
const Instant kBefore = *Instant::parse("2026-12-15T10:00:00Z");
const Instant kNow = *Instant::parse("2026-12-15T10:05:00Z");
// Every scan in these tests names this address as its gateway, so only ports found here can raise
// router events.
const std::string kRouter = "192.168.1.1";

// A device as the store holds it before a scan: online and seen at kBefore, so both going offline
// and keeping firstSeen can be observed.
Device stored(std::string ip, std::string mac, std::vector<int> ports = {}, std::string hostname = "") {
  Device d;
  d.ip = std::move(ip);
  d.mac = std::move(mac);
  d.openPorts = std::move(ports);
  d.hostname = std::move(hostname);
  d.online = true;
  d.firstSeen = d.lastSeen = kBefore;
  return d;
}

// The type is set to "unknown" so the merged type is defined in every case; model stays empty,
// which keeps any stored model.
ScannedDevice found(std::string ip, std::string mac, std::vector<int> ports = {}, std::string hostname = "",
                    std::string vendor = "") {
  ScannedDevice d;
  d.ip = std::move(ip);
  d.mac = std::move(mac);
  d.openPorts = std::move(ports);
  d.hostname = std::move(hostname);
  d.vendor = std::move(vendor);
  d.type = "unknown";
  return d;
}

// Keys each device by its own key(), as the store does; a later device with the same key replaces
// the earlier one.
std::map<std::string, Device> byKey(const std::vector<Device>& devices) {
  std::map<std::string, Device> map;
  for (const Device& d : devices) map[d.key()] = d;
  return map;
}

// The devices after a scan in short: "key ip online|offline" each.
std::string summary(const std::map<std::string, Device>& devices) {
  std::string text;
  // The map iterates keys in ascending order, so the expected strings list MAC keys, which begin
  // with digits or capitals, before "ip:" keys, whatever order the scan found them in.
  for (const auto& [key, d] : devices) text += key + " " + d.ip + (d.online ? " online; " : " offline; ");
  return text;
}

// The detail is "<ip> · <mac>", which ends in " · " for a device found without a MAC.
ScanEvent newDevice(std::string name, std::string detail) {
  return {"newDevice", "New device: " + std::move(name), std::move(detail), "warn"};
}
ScanEvent openPort(int port) {
  return {"openPort", "New open port on the router", "Port " + std::to_string(port) + " · " + kRouter, "warn"};
}

// Every case a scan meets, as (before, findings, rules) -> (after, events).
TEST(ScanMergeTest, DevicesAfterAScanAndTheEventsItRaises) {
  // Both rules on is the setting for most cases; a case that turns one off tests that rule alone.
  const ScanAlertRules allOn{.newDevice = true, .newOpenPort = true};
  // `what` labels a failing case; `after` is the expected summary() text; `events` must match
  // exactly, order included.
  struct Case {
    const char* what;
    std::vector<Device> before;
    std::vector<ScannedDevice> found;
    ScanAlertRules rules;
    bool firstScan;
    std::string after;
    std::vector<ScanEvent> events;
  } cases[] = {
      {"the first scan ever finds everything and raises nothing",
       {},
       {found(kRouter, "00:1A:2B:3C:4D:5E", {80}), found("192.168.1.9", "")},
       allOn,
       true,
       "00:1A:2B:3C:4D:5E 192.168.1.1 online; ip:192.168.1.9 192.168.1.9 online; ",
       {}},
      {"a new device is announced by host name, then vendor, then as unknown",
       {stored(kRouter, "00:1A:2B:3C:4D:5E")},
       {found(kRouter, "00:1A:2B:3C:4D:5E"), found("192.168.1.20", "AA:00:00:00:00:01", {}, "cam.lan", "Acme"),
        found("192.168.1.21", "AA:00:00:00:00:02", {}, "", "Acme"), found("192.168.1.22", "")},
       allOn,
       false,
       "00:1A:2B:3C:4D:5E 192.168.1.1 online; AA:00:00:00:00:01 192.168.1.20 online; "
       "AA:00:00:00:00:02 192.168.1.21 online; ip:192.168.1.22 192.168.1.22 online; ",
       {newDevice("cam.lan", "192.168.1.20 · AA:00:00:00:00:01"), newDevice("Acme", "192.168.1.21 · AA:00:00:00:00:02"),
        newDevice("Unknown device", "192.168.1.22 · ")}},
      {"the new-device rule off: the device is kept, nothing raised",
       {},
       {found("192.168.1.20", "AA:00:00:00:00:01")},
       {.newDevice = false, .newOpenPort = true},
       false,
       "AA:00:00:00:00:01 192.168.1.20 online; ",
       {}},
      {"a device not found goes offline and stays",
       {stored(kRouter, "00:1A:2B:3C:4D:5E"), stored("192.168.1.20", "AA:00:00:00:00:01")},
       {found(kRouter, "00:1A:2B:3C:4D:5E")},
       allOn,
       false,
       "00:1A:2B:3C:4D:5E 192.168.1.1 online; AA:00:00:00:00:01 192.168.1.20 offline; ",
       {}},
      {"a device kept by address takes its MAC as its key, without an event",
       {stored("192.168.1.20", "")},
       {found("192.168.1.20", "AA:00:00:00:00:01")},
       allOn,
       false,
       "AA:00:00:00:00:01 192.168.1.20 online; ",
       {}},
      {"a known MAC at a new address moves there",
       {stored("192.168.1.20", "AA:00:00:00:00:01")},
       {found("192.168.1.44", "AA:00:00:00:00:01")},
       allOn,
       false,
       "AA:00:00:00:00:01 192.168.1.44 online; ",
       {}},
      {"two finds with one MAC are one device, the later address kept",
       {},
       {found("192.168.1.100", "AA:00:00:00:00:01"), found("192.168.1.20", "AA:00:00:00:00:01")},
       allOn,
       false,
       "AA:00:00:00:00:01 192.168.1.20 online; ",
       {newDevice("Unknown device", "192.168.1.20 · AA:00:00:00:00:01")}},
      {"new ports on the router are raised one by one",
       {stored(kRouter, "00:1A:2B:3C:4D:5E", {80, 443})},
       {found(kRouter, "00:1A:2B:3C:4D:5E", {22, 80, 443, 8080})},
       allOn,
       false,
       "00:1A:2B:3C:4D:5E 192.168.1.1 online; ",
       {openPort(22), openPort(8080)}},
      {"a router that had no open ports raises none for its first",
       {stored(kRouter, "00:1A:2B:3C:4D:5E")},
       {found(kRouter, "00:1A:2B:3C:4D:5E", {80})},
       allOn,
       false,
       "00:1A:2B:3C:4D:5E 192.168.1.1 online; ",
       {}},
      {"new ports on any other device raise nothing",
       {stored("192.168.1.20", "AA:00:00:00:00:01", {80})},
       {found("192.168.1.20", "AA:00:00:00:00:01", {80, 554})},
       allOn,
       false,
       "AA:00:00:00:00:01 192.168.1.20 online; ",
       {}},
      {"the open-port rule off raises nothing",
       {stored(kRouter, "00:1A:2B:3C:4D:5E", {80})},
       {found(kRouter, "00:1A:2B:3C:4D:5E", {80, 22})},
       {.newDevice = true, .newOpenPort = false},
       false,
       "00:1A:2B:3C:4D:5E 192.168.1.1 online; ",
       {}},
      {"ports are raised before new devices",
       {stored(kRouter, "00:1A:2B:3C:4D:5E", {80})},
       {found(kRouter, "00:1A:2B:3C:4D:5E", {80, 23}), found("192.168.1.9", "")},
       allOn,
       false,
       "00:1A:2B:3C:4D:5E 192.168.1.1 online; ip:192.168.1.9 192.168.1.9 online; ",
       {openPort(23), newDevice("Unknown device", "192.168.1.9 · ")}},
  };
  // Each case starts from its own map, so no case sees another's devices.
  for (const Case& c : cases) {
    const ScanMerge merge = mergeScan(byKey(c.before), {kNow, kRouter, c.found}, c.rules, c.firstScan);
    EXPECT_EQ(summary(merge.devices), c.after) << c.what;
    EXPECT_EQ(merge.events, c.events) << c.what;
    // Holds even for a device re-keyed from its address to its newly known MAC.
    for (const auto& [key, d] : merge.devices) EXPECT_EQ(key, d.key()) << c.what;
  }
}

// What a device keeps and takes: its first sighting stays, and a host
// name, vendor or model the scan could not learn this time is the one it had.
TEST(ScanMergeTest, AFoundDeviceTakesWhatTheScanLearntAndKeepsTheRest) {
  // The stored device has a host name, vendor, model and latency that the find below does not
  // repeat.
  Device before = stored("192.168.1.20", "AA:00:00:00:00:01", {80}, "cam.lan");
  before.vendor = "Acme";
  before.model = "DS-2CD";
  before.latencyMs = 9;
  // Empty host name, vendor and model must keep the stored values; ports, latency and type differ
  // and must replace them.
  ScannedDevice now = found("192.168.1.20", "AA:00:00:00:00:01", {554});
  now.latencyMs = 2.5;
  now.type = "camera";
  // Default rules are both off, so no events are raised; the device is read back under the stored
  // key, which its unchanged MAC keeps.
  const Device after = mergeScan(byKey({before}), {kNow, kRouter, {now}}, {}, false).devices.at(before.key());
  EXPECT_EQ(after.firstSeen, kBefore);
  EXPECT_EQ(after.lastSeen, kNow);
  EXPECT_TRUE(after.online);
  EXPECT_EQ(after.hostname, "cam.lan");
  EXPECT_EQ(after.vendor, "Acme");
  EXPECT_EQ(after.model, "DS-2CD");
  EXPECT_EQ(after.latencyMs, 2.5);
  // Ports are replaced, not joined: 80 is gone and only 554 remains.
  EXPECT_EQ(after.openPorts, std::vector<int>{554});
  EXPECT_EQ(after.type, "camera");

  // Now the scan does learn a host name and a model, and these must win over the stored ones.
  now.hostname = "door-cam.lan";
  now.model = "DS-2CD2143";
  const Device renamed = mergeScan(byKey({before}), {kNow, kRouter, {now}}, {}, false).devices.at(before.key());
  EXPECT_EQ(renamed.hostname, "door-cam.lan");
  EXPECT_EQ(renamed.model, "DS-2CD2143");
  // With nothing stored the same find is a new device, so its first sighting is the scan's stamp.
  const Device fresh = mergeScan({}, {kNow, kRouter, {now}}, {}, false).devices.at(before.key());
  EXPECT_EQ(fresh.firstSeen, kNow);
}

TEST(ScanMergeTest, StoredDeviceOfFindsByMacThenByAddress) {
  // One device stored under its MAC, and one with no MAC, kept under its address.
  const auto devices = byKey({stored("192.168.1.20", "AA:00:00:00:00:01"), stored("192.168.1.30", "")});
  // Found by MAC even though its address has changed.
  EXPECT_EQ(storedDeviceOf(devices, found("192.168.1.99", "AA:00:00:00:00:01"))->ip, "192.168.1.20");
  // A MAC unknown to the store falls back to the entry kept under the address.
  EXPECT_EQ(storedDeviceOf(devices, found("192.168.1.30", "BB:00:00:00:00:01"))->ip, "192.168.1.30");
  EXPECT_EQ(storedDeviceOf(devices, found("192.168.1.30", ""))->ip, "192.168.1.30");
  EXPECT_EQ(storedDeviceOf(devices, found("192.168.1.20", "")), nullptr);  // kept under its MAC only
  // An unknown address with no MAC finds nothing.
  EXPECT_EQ(storedDeviceOf(devices, found("192.168.1.40", "")), nullptr);
}

}  // namespace
}  // namespace brimol
