#pragma once

#include <chrono>
#include <string>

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

}  // namespace brimol
