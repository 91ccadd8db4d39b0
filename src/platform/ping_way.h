// How this process sends its echo requests, chosen once at start-up.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace brimol {

enum class PingWay {
  datagram,  // ICMP datagram sockets: the kernel keeps each socket's replies apart
  raw,       // raw ICMP sockets: needs root or CAP_NET_RAW
  tool,      // the system's ping tool, one process per request
};

struct PingWayChoice {
  PingWay way = PingWay::tool;
  std::string logMessage;  // the start-up log line that says which way
};

// The first way of datagram, raw and tool that `allowed` accepts (the tool
// always is). `forced` ("datagram", "raw" or "tool"; empty for none), used by
// tests to try each way, comes first when it is allowed; when it is not, or
// names no way, the log message says so and the usual order decides.
PingWayChoice choosePingWay(std::string_view forced, const std::function<bool(PingWay)>& allowed);

}  // namespace brimol
