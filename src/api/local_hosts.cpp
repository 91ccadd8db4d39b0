#include "api/local_hosts.h"

#include <cstdint>
#include <string_view>

#include "common/ipv4.h"

namespace brimol {
namespace {

bool inBlock(uint32_t address, uint32_t block, int prefix) {
  const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  return (address & mask) == block;
}

bool isReachableUnicast(uint32_t a) {
  return !inBlock(a, 0x00000000, 8)      // "this network", 0.0.0.0 among it
         && !inBlock(a, 0x7F000000, 8)   // loopback
         && !inBlock(a, 0xA9FE0000, 16)  // link-local
         && !inBlock(a, 0xE0000000, 4)   // multicast
         && !inBlock(a, 0xF0000000, 4);  // reserved, 255.255.255.255 among it
}

// Docker's default bridge, its per-network bridges "br-<id>" and the veth
// ends of containers (also Hyper-V's "vEthernet" adapters) carry private
// addresses that only this computer can use.
bool isContainerBridge(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("docker") != std::string::npos || lower.starts_with("veth") || lower.starts_with("br-");
}

}  // namespace

std::vector<std::string> localHosts(const Interfaces& interfaces) {
  auto listed = interfaces.list();
  if (!listed) return {};
  std::vector<std::string> privateHosts, otherHosts;
  for (const NetInterface& i : *listed) {
    if (!i.up || i.loopback) continue;
    const bool bridge = isContainerBridge(i.name);
    for (const InterfaceAddress& a : i.addresses) {
      if (!a.ipv4) continue;
      if (isPrivateIpv4(a.address)) {
        if (!bridge) privateHosts.push_back(dottedQuad(a.address));
      } else if (isReachableUnicast(a.address)) {
        otherHosts.push_back(dottedQuad(a.address));
      }
    }
  }
  privateHosts.insert(privateHosts.end(), otherHosts.begin(), otherHosts.end());
  return privateHosts;
}

}  // namespace brimol
