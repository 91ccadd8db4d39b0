// A device on the watched network as the state keeps it.
#pragma once

#include <string>
#include <vector>

#include "common/instant.h"
#include "common/json_record.h"

namespace brimol {

struct Device {
  std::string ip;
  std::string mac;       // "AA:BB:CC:DD:EE:FF"; left out when empty
  std::string vendor;    // left out when empty
  std::string hostname;  // left out when empty
  std::string type;
  bool online = false;
  Instant firstSeen;
  Instant lastSeen;
  std::vector<int> openPorts;  // left out when empty
  double latencyMs = 0;        // left out when 0
  std::string model;           // as the device told it; left out when empty

  // The device's key in the state's devices: the MAC, else "ip:" and the
  // address.
  std::string key() const { return mac.empty() ? "ip:" + ip : mac; }
};

template <RecordOf<Device> Self, class Field>
void jsonFields(Self& d, Field&& field) {
  field("ip", d.ip);
  field("mac", d.mac, Omit::whenEmpty);
  field("vendor", d.vendor, Omit::whenEmpty);
  field("hostname", d.hostname, Omit::whenEmpty);
  field("type", d.type);
  field("online", d.online);
  field("firstSeen", d.firstSeen);
  field("lastSeen", d.lastSeen);
  field("openPorts", d.openPorts, Omit::whenEmpty);
  field("latencyMs", d.latencyMs, Omit::whenEmpty);
  field("model", d.model, Omit::whenEmpty);
}

}  // namespace brimol
