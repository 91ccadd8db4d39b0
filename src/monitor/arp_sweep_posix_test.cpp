// The ARP sweep over a real packet socket, on a veth pair of the test's own
// network namespace.
#include <gtest/gtest.h>

#include "common/ipv4.h"
#include "monitor/arp_sweep.h"
#include "platform/interfaces.h"
#include "testing/network_namespace_skip.h"
#include "testing/own_network_namespace.h"

namespace brimol {
namespace {

std::string hardwareAddressOf(const std::string& name) {
  const Result<std::vector<NetInterface>> listed = RealInterfaces().list();
  if (!listed) return {};
  for (const NetInterface& i : *listed) {
    if (i.name == name) return i.hardwareAddress;
  }
  return {};
}

TEST(ArpSweepOnALinkTest, FindsTheStationBehindTheLinkWithItsMac) {
  const auto refused = test::inOwnNetworkNamespace([] {
    // brn1 answers for 10.99.0.2. The sweep asks from brn0 in the name of
    // 10.99.0.7, an address of no interface here: a request from one of
    // the namespace's own addresses would come back to it as a martian.
    const ToolRun added = RealTools().run({"ip", "addr", "add", "10.99.0.2/24", "dev", "brn1"});
    ASSERT_EQ(added.exitStatus, 0) << added.output;
    ASSERT_TRUE(arpLinkAllowed());
    Result<std::unique_ptr<ArpLink>> link = openArpLink("brn0");
    ASSERT_TRUE(link) << link.error().message();

    ArpSweepPlan plan;
    const std::string own = hardwareAddressOf("brn0");
    ASSERT_EQ(own.size(), 6u);
    std::copy(own.begin(), own.end(), plan.ownMac.begin());
    plan.ownIp = *parseIpv4("10.99.0.7");
    plan.targets = {*parseIpv4("10.99.0.2"), *parseIpv4("10.99.0.3")};
    const SystemClock clock;
    const Result<ArpSweepResult> swept = arpSweep(**link, clock, plan, {});
    ASSERT_TRUE(swept) << swept.error().message();
    ASSERT_EQ(swept->found.size(), 1u);
    EXPECT_EQ(swept->found[0].ip, "10.99.0.2");
    const std::string peer = hardwareAddressOf("brn1");
    ASSERT_EQ(peer.size(), 6u);
    MacAddress peerMac;
    std::copy(peer.begin(), peer.end(), peerMac.begin());
    EXPECT_EQ(swept->found[0].mac, macText(peerMac));
    EXPECT_GT(swept->found[0].latencyMs, 0);
    EXPECT_LT(swept->found[0].latencyMs, 500);

    const Result<std::unique_ptr<ArpLink>> none = openArpLink("brn9");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message().rfind("interface brn9: ", 0), 0u) << none.error().message();
  });
  if (refused) BRIMOL_NO_NETWORK_NAMESPACE(*refused);
}

}  // namespace
}  // namespace brimol
