/*
 * Table test of choosePingWay. Each row gives the test switch, the ways the process may use, and
 * the expected way and log line. The rows cover the usual order, an accepted switch, a refused
 * switch and an unknown name, which must match case exactly.
 */
#include "platform/ping_way.h"

#include <set>

#include <gtest/gtest.h>

namespace brimol {
namespace {

TEST(PingWayTest, FirstAllowedWayUnlessTheTestSwitchNamesAnAllowedOne) {
  using Allowed = std::set<PingWay>;
  const struct Row {
    const char* forced;
    Allowed allowed;
    PingWay way;
    const char* log;
  } rows[] = {
      {"", {PingWay::datagram, PingWay::raw}, PingWay::datagram, "ping: ICMP datagram sockets"},
      {"", {PingWay::raw}, PingWay::raw, "ping: raw ICMP sockets"},
      {"", {}, PingWay::tool, "ping: the ping tool, one process per request"},
      {"raw", {PingWay::datagram, PingWay::raw}, PingWay::raw, "ping: raw ICMP sockets"},
      {"tool", {PingWay::datagram, PingWay::raw}, PingWay::tool, "ping: the ping tool, one process per request"},
      {"datagram", {PingWay::datagram}, PingWay::datagram, "ping: ICMP datagram sockets"},
      {"datagram",
       {PingWay::raw},
       PingWay::raw,
       "ping: raw ICMP sockets (BRIMOL_PING_WAY datagram is not allowed to this process)"},
      {"raw",
       {},
       PingWay::tool,
       "ping: the ping tool, one process per request (BRIMOL_PING_WAY raw is not allowed to this process)"},
      {"Raw",
       {PingWay::datagram},
       PingWay::datagram,
       "ping: ICMP datagram sockets (BRIMOL_PING_WAY \"Raw\" is none of datagram, raw, tool)"},
  };
  for (const Row& r : rows) {
    // No row's set contains the tool, yet the tool is chosen when it is forced or when nothing
    // else is allowed, because choosePingWay accepts it without asking.
    const PingWayChoice choice = choosePingWay(r.forced, [&](PingWay w) { return r.allowed.contains(w); });
    EXPECT_EQ(choice.way, r.way) << r.forced << " / " << r.log;
    EXPECT_EQ(choice.logMessage, r.log);
  }
}

}  // namespace
}  // namespace brimol
