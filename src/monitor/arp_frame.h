// ARP over Ethernet (RFC 826): the request a link sweep sends and the
// replies it reads, as whole frames with their Ethernet header.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brimol {

using MacAddress = std::array<uint8_t, 6>;

// A broadcast request from `senderMac` at `senderIp` asking who has
// `targetIp` (addresses in host byte order): 42 bytes, the sender's MAC as
// the frame's source.
std::string arpRequestFrame(const MacAddress& senderMac, uint32_t senderIp, uint32_t targetIp);

struct ArpReply {
  uint32_t ip = 0;  // the replying device's address, host byte order
  MacAddress mac{};
};

// The sender of an ARP reply for IPv4 over Ethernet; none for any other
// frame: another operation or protocol, a VLAN-tagged frame (it belongs to
// another network than the interface's own) or one cut short. The sender's
// addresses are taken as they stand; which of them to believe is the
// caller's choice.
std::optional<ArpReply> parseArpReply(std::string_view frame);

// "0A:1B:2C:3D:4E:5F", as the agent writes every MAC.
std::string macText(const MacAddress& mac);

// "0A:1B:2C:3D:4E:5F" (either case) as its six bytes; none for any other
// text, the empty text of an interface without a MAC among them.
std::optional<MacAddress> parseMacText(std::string_view text);

}  // namespace brimol
