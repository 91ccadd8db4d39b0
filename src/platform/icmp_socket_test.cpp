#include "platform/icmp_socket.h"

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/parallel_for.h"
#include "testing/network_namespace_skip.h"
#include "testing/own_network_namespace.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

using test::openPingGroups;
using test::setNetSysctl;

bool hasIpv6() { return std::filesystem::exists("/proc/sys/net/ipv6"); }

// Every packet goes to loopback or into the namespace's own veth pair.
TEST(IcmpSocketTest, EachWayPingsLoopbackOverIpv4AndIpv6) {
  const auto refused = test::inOwnNetworkNamespace([] {
    ASSERT_TRUE(openPingGroups(false));
    EXPECT_FALSE(icmpSocketAllowed(PingWay::datagram)) << "no group may open a datagram socket";
    EXPECT_EQ(icmpPing(PingWay::datagram, "127.0.0.1", 500ms), std::nullopt) << "so the caller takes the tool";
    ASSERT_TRUE(openPingGroups(true));
    EXPECT_TRUE(icmpSocketAllowed(PingWay::datagram));
    EXPECT_FALSE(icmpSocketAllowed(PingWay::tool));
    ASSERT_TRUE(icmpSocketAllowed(PingWay::raw)) << "the tests run as root";

    std::vector<std::string> hosts = {"127.0.0.1", "localhost"};
    if (hasIpv6()) hosts.push_back("::1");
    for (PingWay way : {PingWay::datagram, PingWay::raw}) {
      for (const std::string& host : hosts) {
        const std::optional<double> ms = icmpPing(way, host, 500ms);
        ASSERT_TRUE(ms.has_value()) << host;
        EXPECT_GE(*ms, 0) << host;
        EXPECT_LT(*ms, 500) << host;
      }
    }
  });
  if (refused) BRIMOL_NO_NETWORK_NAMESPACE(*refused);
}

TEST(IcmpSocketTest, NoReplyIsMinusOneAfterTheTimeOut) {
  const auto refused = test::inOwnNetworkNamespace([] {
    ASSERT_TRUE(openPingGroups(true));
    // 10.99.0.2 lies behind the namespace's veth and has no host: the
    // request leaves (the fixed neighbour entry spares the wait for ARP)
    // and nothing answers. Loopback ignoring echo requests answers nothing.
    RealTools tools;
    ASSERT_EQ(tools.run({"ip", "neigh", "add", "10.99.0.2", "lladdr", "02:00:00:00:00:02", "dev", "brn0"}).exitStatus,
              0);
    ASSERT_TRUE(setNetSysctl("ipv4/icmp_echo_ignore_all", "1"));
    std::vector<std::string> hosts = {"10.99.0.2", "127.0.0.1"};
    if (hasIpv6() && setNetSysctl("ipv6/icmp/echo_ignore_all", "1")) hosts.push_back("::1");
    for (PingWay way : {PingWay::datagram, PingWay::raw}) {
      for (const std::string& host : hosts) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(icmpPing(way, host, 300ms), -1) << host;
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_GE(took, 290ms) << host;
        EXPECT_LT(took, 1500ms) << host;
      }
    }
  });
  if (refused) BRIMOL_NO_NETWORK_NAMESPACE(*refused);
}

// A sweep's 64 probes in flight, to as many hosts (all of 127.0.0.0/8 is
// loopback), and probes of one host side by side: each socket takes its own
// reply; a raw socket, which sees every reply from its host, by the
// sequence number.
TEST(IcmpSocketTest, ProbesSideBySideEachGetTheirReply) {
  const auto refused = test::inOwnNetworkNamespace([] {
    ASSERT_TRUE(openPingGroups(true));
    for (PingWay way : {PingWay::datagram, PingWay::raw}) {
      const char* name = way == PingWay::raw ? "raw" : "datagram";
      std::atomic<int> answered{0};
      parallelFor(254, 64, [&](size_t i) {
        if (icmpPing(way, "127.0.0." + std::to_string(i + 1), 2000ms).value_or(-1) >= 0) ++answered;
      });
      EXPECT_EQ(answered, 254) << name << ": a sweep";
      answered = 0;
      parallelFor(16, 16, [&](size_t) {
        if (icmpPing(way, "127.0.0.1", 2000ms).value_or(-1) >= 0) ++answered;
      });
      EXPECT_EQ(answered, 16) << name << ": one host";
    }
  });
  if (refused) BRIMOL_NO_NETWORK_NAMESPACE(*refused);
}

}  // namespace
}  // namespace brimol
