/*
 * Merges one scan into the stored devices. Each found device is looked up by its key, or by its
 * "ip:" key when it now reports a MAC. The match is taken out of the map, updated, and put back
 * under its current key. Stored devices the scan did not find are marked offline. When the rules
 * allow, the merge raises events for new ports open on the router and for devices new since the
 * first scan.
 */
#include "agent/scan_merge.h"

#include <algorithm>
#include <set>

namespace brimol {

namespace {

// Prefers the hostname, then the vendor.
std::string deviceName(const Device& d) {
  if (!d.hostname.empty()) return d.hostname;
  if (!d.vendor.empty()) return d.vendor;
  return "Unknown device";
}

bool contains(const std::vector<int>& ports, int port) {
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

template <class Devices>
auto findStored(Devices& devices, const ScannedDevice& found) {
  auto it = devices.find(found.key());
  // A device first stored without a MAC sits under "ip:" plus its address. Once a scan reports its
  // MAC, it is found there and moved to the MAC key instead of being duplicated.
  if (it == devices.end() && !found.mac.empty()) it = devices.find("ip:" + found.ip);
  return it;
}

// `device` (a fresh one when `isNew`) as the scan found it at `stamp`.
Device updated(Device device, bool isNew, const ScannedDevice& found, const Instant& stamp) {
  if (isNew) device.firstSeen = stamp;
  // The MAC, vendor, hostname and model keep their stored values when the scan lacks them. The
  // ports, type and latency are always replaced.
  if (!found.mac.empty()) device.mac = found.mac;
  device.ip = found.ip;
  device.online = true;
  device.lastSeen = stamp;
  device.latencyMs = found.latencyMs;
  if (!found.vendor.empty()) device.vendor = found.vendor;
  if (!found.hostname.empty()) device.hostname = found.hostname;
  if (!found.model.empty()) device.model = found.model;
  device.openPorts = found.openPorts;
  device.type = found.type;
  return device;
}

// The events for the ports open on the router now that were not at the
// scan before; none when it had none open then (its first ports are no news).
void raiseNewRouterPorts(const std::vector<int>& before, const Device& router, std::vector<ScanEvent>& events) {
  if (before.empty()) return;
  for (int port : router.openPorts) {
    if (contains(before, port)) continue;
    events.push_back(
        {"openPort", "New open port on the router", "Port " + std::to_string(port) + " · " + router.ip, "warn"});
  }
}

}  // namespace

const Device* storedDeviceOf(const std::map<std::string, Device>& devices, const ScannedDevice& found) {
  const auto it = findStored(devices, found);
  return it == devices.end() ? nullptr : &it->second;
}

ScanMerge mergeScan(std::map<std::string, Device> devices, const ScanResult& scan, const ScanAlertRules& rules,
                    bool firstScan) {
  ScanMerge merge;
  std::set<std::string> seen;
  std::vector<std::string> added;
  for (const ScannedDevice& found : scan.devices) {
    Device device;
    const auto stored = findStored(devices, found);
    const bool known = stored != devices.end();
    if (known) {
      // The entry is erased because the device may return under a different key. Without the
      // erase, a stale copy would stay in the map.
      device = std::move(stored->second);
      devices.erase(stored);
    }
    // The ports are copied before updated() replaces them, so the router check can compare old and
    // new.
    const std::vector<int> portsBefore = device.openPorts;
    device = updated(std::move(device), !known, found, scan.stamp);
    if (rules.newOpenPort && device.ip == scan.gateway) raiseNewRouterPorts(portsBefore, device, merge.events);
    std::string key = device.key();
    // On the first scan every device is known from the start, so none counts as added.
    if (!known && !firstScan) added.push_back(key);
    devices[key] = std::move(device);
    seen.insert(std::move(key));
  }
  // Every stored device whose key this scan did not touch goes offline.
  for (auto& [key, device] : devices) {
    if (!seen.contains(key)) device.online = false;
  }
  if (rules.newDevice) {
    for (const std::string& key : added) {
      const auto it = devices.find(key);
      if (it == devices.end()) continue;  // merged into a later find under another key
      const Device& d = it->second;
      merge.events.push_back({"newDevice", "New device: " + deviceName(d), d.ip + " · " + d.mac, "warn"});
    }
  }
  // The count is of distinct keys, so two finds that share one key count once.
  merge.seen = seen.size();
  merge.devices = std::move(devices);
  return merge;
}

}  // namespace brimol
