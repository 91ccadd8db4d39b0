// The one IPv4 network the agent watches, as a detection found it. A record
// is built whole and never changed; a later detection builds a new one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json_record.h"

namespace brimol {

struct LocalNet {
  std::string iface;     // the interface's name as the system reports it
  std::string ip;        // the agent's address on it, dotted
  std::string subnet;    // network address "/" prefix length: 192.168.1.0/24
  std::string gateway;   // dotted; never empty in a detected record
  std::string mac;       // the interface's hardware address, "3C:52:82:0A:1B:FF"; may be empty
  uint32_t address = 0;  // the interface address entry the record was built from
  uint32_t mask = 0;

  // The addresses a device sweep probes, ascending: the block of the
  // agent's address, at most a /22 (1,024 addresses), without its network
  // and broadcast addresses.
  std::vector<std::string> hosts() const;
};

// The JSON form: iface, ip, subnet, gateway, mac (the block's address and
// mask are the record's own).
template <RecordOf<LocalNet> Self, class Field>
void jsonFields(Self& net, Field&& field) {
  field("iface", net.iface);
  field("ip", net.ip);
  field("subnet", net.subnet);
  field("gateway", net.gateway);
  field("mac", net.mac);
}

}  // namespace brimol
