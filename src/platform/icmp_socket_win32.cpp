#include "platform/icmp_socket.h"

namespace brimol {

// Windows pings with its own ping tool.
bool icmpSocketAllowed(PingWay) { return false; }

std::optional<double> icmpPing(PingWay, const std::string&, std::chrono::milliseconds) { return std::nullopt; }

}  // namespace brimol
