#include "platform/ping_way.h"

#include <algorithm>
#include <array>

#include <fmt/core.h>

namespace brimol {

namespace {

struct WayName {
  PingWay way;
  std::string_view key;          // as the test switch names it
  std::string_view description;  // as the log names it
};

constexpr std::array<WayName, 3> kWays{{
    {PingWay::datagram, "datagram", "ICMP datagram sockets"},
    {PingWay::raw, "raw", "raw ICMP sockets"},
    {PingWay::tool, "tool", "the ping tool, one process per request"},
}};

}  // namespace

PingWayChoice choosePingWay(std::string_view forced, const std::function<bool(PingWay)>& allowed) {
  std::string note;
  if (!forced.empty()) {
    const auto* named = std::find_if(kWays.begin(), kWays.end(), [&](const WayName& w) { return w.key == forced; });
    if (named == kWays.end()) {
      note = fmt::format(" (BRIMOL_PING_WAY \"{}\" is none of datagram, raw, tool)", forced);
    } else if (named->way == PingWay::tool || allowed(named->way)) {
      return {named->way, fmt::format("ping: {}", named->description)};
    } else {
      note = fmt::format(" (BRIMOL_PING_WAY {} is not allowed to this process)", forced);
    }
  }
  // The tool comes last and is always allowed, so one way is found.
  const auto* first = std::find_if(kWays.begin(), kWays.end(),
                                   [&](const WayName& w) { return w.way == PingWay::tool || allowed(w.way); });
  return {first->way, fmt::format("ping: {}{}", first->description, note)};
}

}  // namespace brimol
