// The agent's own addresses as a phone on the network would use them.
#pragma once

#include <string>
#include <vector>

#include "platform/interfaces.h"

namespace brimol {

// The IPv4 addresses of the interfaces that are up and not loopback, in the
// order the system lists interfaces and their addresses, as dotted decimal:
// first the private ones (10/8, 172.16/12, 192.168/16), except those of
// container bridges (names that, lowercased, contain "docker" or begin with
// "veth" or "br-"), which no phone can reach; then every other address that
// a host elsewhere could reach, whatever its interface (not loopback,
// link-local, multicast, reserved 240/4 with the broadcast address, or
// 0/8 with the unspecified one). Empty when there is none, also when the
// interfaces can't be listed.
std::vector<std::string> localHosts(const Interfaces& interfaces);

}  // namespace brimol
