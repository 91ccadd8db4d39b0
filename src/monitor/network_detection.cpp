/*
 * Picks the local network the agent watches from the listed interfaces and the default gateway
 * read from the network tables. localNet filters interfaces and their IPv4 addresses, returns the
 * first candidate whose network contains the parsed gateway, and otherwise falls back to the first
 * candidate seen, deriving a gateway from its network address.
 */
#include "monitor/network_detection.h"

#include <fmt/core.h>

#include "common/ipv4.h"

namespace brimol {

namespace {

constexpr int kNarrowestWatchedPrefix = 16;

// Each byte becomes two upper-case hex digits, joined by colons; an empty hardware address gives
// empty text.
std::string macText(const std::string& raw) {
  std::string text;
  for (unsigned char byte : raw) {
    if (!text.empty()) text.push_back(':');
    text += fmt::format("{:02X}", byte);
  }
  return text;
}

}  // namespace

bool isVirtualInterface(const std::string& name) {
  std::string n = name;
  // Only ASCII letters are folded, so the checks below match names like VMnet8 or VirtualBox
  // Host-Only in any case.
  for (char& c : n) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  auto contains = [&](const char* s) { return n.find(s) != std::string::npos; };
  auto begins = [&](const char* s) { return n.rfind(s, 0) == 0; };
  return contains("docker") || begins("veth") || begins("br-") || contains("vmnet") || contains("virtualbox") ||
         begins("utun") || begins("tun") || begins("tailscale") || begins("zt");
}

Result<LocalNet> localNet(const std::string& iface, const Interfaces& interfaces, const NetworkTables& tables) {
  auto listed = interfaces.list();
  if (!listed) return listed.error();
  const std::string gatewayText = tables.defaultGateway();
  // An empty or unparsable gateway gives nullopt, so no address can match and the fallback after
  // the loop is used.
  const std::optional<uint32_t> gateway = parseIpv4(gatewayText);

  std::optional<LocalNet> first;
  for (const NetInterface& i : *listed) {
    if (!i.up || i.loopback) continue;
    if (!iface.empty() && i.name != iface) continue;
    if (isVirtualInterface(i.name)) continue;
    for (const InterfaceAddress& a : i.addresses) {
      if (!a.ipv4 || a.mask == 0 || !isPrivateIpv4(a.address)) continue;
      const int prefix = prefixLength(a.mask);
      if (prefix < kNarrowestWatchedPrefix) continue;
      LocalNet candidate;
      candidate.iface = i.name;
      candidate.ip = dottedQuad(a.address);
      candidate.subnet = fmt::format("{}/{}", dottedQuad(a.address & a.mask), prefix);
      candidate.mac = macText(i.hardwareAddress);
      candidate.address = a.address;
      candidate.mask = a.mask;
      if (gateway && (*gateway & a.mask) == (a.address & a.mask)) {
        candidate.gateway = gatewayText;
        return candidate;
      }
      // Only the first candidate, in interface then address order, is kept for the fallback.
      if (!first) first = std::move(candidate);
    }
  }
  if (!first) return Error("no private IPv4 network found");
  const uint32_t network = first->address & first->mask;
  first->gateway = dottedQuad((network & ~uint32_t{0xFF}) | ((network + 1) & 0xFF));
  return *first;
}

}  // namespace brimol
