#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace brimol {

enum class ConnectOutcome {
  connected,  // the port accepted the connection (closed again at once)
  refused,    // the host answered with a reset: it is there, the port is closed
  failed,     // time-out, unreachable, name not found
};

// One TCP connection attempt to `host` (an address or a name) and `port`,
// given up after `timeout`, which holds for the lookup of a name too: an
// address is taken as it is, a name is resolved by the system's resolver on
// a thread of its own, left to finish alone when the time runs out first.
ConnectOutcome tcpConnect(const std::string& host, int port, std::chrono::milliseconds timeout);

// One connection attempt to each of `ports` (at most 64) at the address
// `ip` (an address, never looked up as a name), all at once and given up
// together after `timeout`: each port's outcome in the order of `ports`,
// all failed when `ip` is no address. Every socket is closed again before
// this returns. One thread waits for all of them.
std::vector<ConnectOutcome> tcpConnectEach(const std::string& ip, const std::vector<int>& ports,
                                           std::chrono::milliseconds timeout);

}  // namespace brimol
