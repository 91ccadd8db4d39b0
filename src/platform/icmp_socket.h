// Echo requests sent by the agent itself, over an ICMP socket of the chosen
// way (ping_way.h), for IPv4 and IPv6 hosts alike.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/ping_way.h"

namespace brimol {

// Whether this process may open an ICMP socket of `way` (datagram or raw):
// for datagram sockets its group must lie in net.ipv4.ping_group_range, for
// raw ones it needs root or CAP_NET_RAW. The tool is no socket: false.
bool icmpSocketAllowed(PingWay way);

// One echo request to `host` (an address, or a name the system's resolver
// turns into one) over a socket of `way`, waiting at most `timeout`: the
// round trip in milliseconds to the microsecond, or -1 when no reply came.
// None when no such socket could be opened for the host's family, so that
// the caller can use the tool instead.
std::optional<double> icmpPing(PingWay way, const std::string& host, std::chrono::milliseconds timeout);

}  // namespace brimol
