// What one device scan does to the stored devices, and which events it
// raises: a pure function of the devices before, the scan's findings and
// the alert rules, so that every case is a row of a table.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "agent/device.h"
#include "common/instant.h"

namespace brimol {

// What one scan found of one device, all of it learnt before the scan is
// applied.
struct ScannedDevice {
  std::string ip;
  std::string mac;  // empty when no ARP entry (or interface) gave one
  double latencyMs = 0;
  std::string vendor;    // empty: not known now, and a stored one stays
  std::string hostname;  // empty: not found now, and a stored one stays
  std::string model;     // empty: not told now, and a stored one stays
  std::vector<int> openPorts;
  std::string type;

  // The key it is stored under (see Device::key).
  std::string key() const { return mac.empty() ? "ip:" + ip : mac; }
};

// One scan, whole.
struct ScanResult {
  Instant stamp;        // UTC, when the devices were seen
  std::string gateway;  // the router's address: its new open ports are reported
  std::vector<ScannedDevice> devices;
};

// The alert rules that a scan's events depend on, read once as the scan is
// applied.
struct ScanAlertRules {
  bool newDevice = false;
  bool newOpenPort = false;
};

// An event for the agent's one road to events (Agent::emit).
struct ScanEvent {
  std::string kind;
  std::string title;
  std::string detail;
  std::string severity;
  bool operator==(const ScanEvent&) const = default;
};

struct ScanMerge {
  std::map<std::string, Device> devices;  // every device after the scan, each under its key()
  std::vector<ScanEvent> events;          // in the order raised
  size_t seen = 0;                        // devices the scan saw (each once)
};

// The stored device that `found` is, if any: the one under its key, else,
// for a device whose MAC has just become known, the one kept under its
// address ("ip:" and the address) until now.
const Device* storedDeviceOf(const std::map<std::string, Device>& devices, const ScannedDevice& found);

// Applies `scan` to `before`. Each device found, in order, takes the stored
// device it is (storedDeviceOf; re-keyed to its MAC once one is known) or a
// new one first seen now, and becomes online and seen now with the found
// address, latency, open ports and type, and its vendor, host name and model
// where the scan learnt them; a later find with the same key merges into the
// earlier one. Every stored device not found goes offline.
//
// Events, under `rules`: "New open port on the router" (openPort, warn) for
// each port now open on the gateway that was not open at the scan before,
// when the router had open ports then (so not for its first ports); then
// "New device: <name>" (newDevice, warn) for each device added, its name
// its host name, else its vendor, else "Unknown device", with the detail
// "<ip> · <mac>" — but none on the first scan ever (`firstScan`), which
// finds everything.
ScanMerge mergeScan(std::map<std::string, Device> before, const ScanResult& scan, const ScanAlertRules& rules,
                    bool firstScan);

}  // namespace brimol
