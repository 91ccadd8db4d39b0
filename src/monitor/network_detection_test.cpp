/*
 * Drives localNet through fake interface listings and a fixed default gateway, checking which
 * interface and address it picks, the gateway it reports or derives, and the cases it passes over
 * with the not-found error.
 */
#include "common/ipv4.h"
#include "monitor/network_detection.h"
#include "testing/fake_interfaces.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

// Tables that report one given gateway text and an empty ARP table; localNet reads only the
// gateway.
class FixedTables final : public NetworkTables {
 public:
  explicit FixedTables(std::string gateway) : gateway_(std::move(gateway)) {}
  std::string defaultGateway() const override { return gateway_; }
  std::map<std::string, std::string> arpTable() const override { return {}; }

 private:
  std::string gateway_;
};

InterfaceAddress v4(const char* ip, int prefix) {
  // Builds an IPv4 address whose mask has the top `prefix` bits set, 24 giving 0xFFFFFF00; a
  // prefix of 0 is special-cased because shifting a 32-bit value by 32 is undefined.
  return {true, *parseIpv4(ip), prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix)};
}

// An up, non-loopback interface with a fixed six-byte hardware address unless one is given.
NetInterface up(const char* name, std::vector<InterfaceAddress> addresses,
                std::string mac = std::string("\x3c\x52\x82\x0a\x1b\xff", 6)) {
  return {name, true, false, std::move(mac), std::move(addresses)};
}

// An empty `iface` lets any interface be chosen.
Result<LocalNet> detect(std::vector<NetInterface> interfaces, const char* gateway, const std::string& iface = "") {
  return localNet(iface, FakeInterfaces(std::move(interfaces)), FixedTables(gateway));
}

TEST(NetworkDetectionTest, GatewayInsideTheNetworkIsTakenAsIs) {
  auto net = detect({up("eth0", {v4("192.168.1.23", 24)})}, "192.168.1.254");
  ASSERT_TRUE(net.ok());
  EXPECT_EQ(net->iface, "eth0");
  EXPECT_EQ(net->ip, "192.168.1.23");
  EXPECT_EQ(net->subnet, "192.168.1.0/24");
  EXPECT_EQ(net->gateway, "192.168.1.254");
  EXPECT_EQ(net->mac, "3C:52:82:0A:1B:FF");
}

TEST(NetworkDetectionTest, NetworkThatHoldsTheGatewayWins) {
  auto second = detect({up("eth0", {v4("192.168.1.23", 24)}), up("wlan0", {v4("10.1.2.3", 16)})}, "10.1.0.1");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->iface, "wlan0");
  EXPECT_EQ(second->gateway, "10.1.0.1");

  // Both addresses sit on one interface; the second is chosen because only its network holds the
  // gateway.
  auto sameInterface = detect({up("eth0", {v4("172.16.9.9", 24), v4("192.168.7.5", 24)})}, "192.168.7.1");
  ASSERT_TRUE(sameInterface.ok());
  EXPECT_EQ(sameInterface->ip, "192.168.7.5");
}

TEST(NetworkDetectionTest, WithoutAUsableGatewayTheFirstNetworkGetsNetworkPlusOne) {
  // An empty, public, unparsable or three-part gateway matches no network, so the first candidate,
  // eth0, is taken with its network plus one even though wlan0 also qualifies.
  for (const char* gateway : {"", "8.8.4.4", "not-an-address", "192.168.1"}) {
    auto net = detect({up("eth0", {v4("192.168.1.23", 24)}), up("wlan0", {v4("10.1.2.3", 16)})}, gateway);
    ASSERT_TRUE(net.ok()) << gateway;
    EXPECT_EQ(net->iface, "eth0") << gateway;
    EXPECT_EQ(net->gateway, "192.168.1.1") << gateway;
  }
  // A /25 keeps the top bit of the last octet: network .128, derived gateway .129.
  auto wraps = detect({up("eth0", {v4("192.168.1.200", 25)})}, "");  // network .128
  EXPECT_EQ(wraps->gateway, "192.168.1.129");
  // An empty hardware address gives empty MAC text rather than an error.
  auto noMac = detect({up("ppp0", {v4("192.168.3.2", 24)}, "")}, "");
  EXPECT_EQ(noMac->mac, "");
}

TEST(NetworkDetectionTest, InterfacesAndAddressesThatArePassedOver) {
  NetInterface down = up("eth1", {v4("192.168.5.5", 24)});
  down.up = false;
  NetInterface loopback = up("lo", {v4("127.0.0.1", 8)});
  loopback.loopback = true;
  // Each row is a listing, and optionally a configured name, for which no address qualifies.
  struct Row {
    const char* why;
    std::vector<NetInterface> interfaces;
    std::string iface;
  } rows[] = {
      {"down", {down}, ""},
      {"loopback", {loopback}, ""},
      {"public address", {up("eth0", {v4("81.2.3.4", 24)})}, ""},
      {"10/8 is too wide", {up("eth0", {v4("10.0.0.5", 8)})}, ""},
      {"172.32 is not private", {up("eth0", {v4("172.32.1.1", 24)})}, ""},
      {"non-contiguous mask", {up("eth0", {{true, *parseIpv4("192.168.1.5"), 0xFFFF00FF}})}, ""},
      {"no mask", {up("eth0", {{true, *parseIpv4("192.168.1.5"), 0}})}, ""},
      {"IPv6 only", {up("eth0", {{false, 0, 0}})}, ""},
      {"docker", {up("docker0", {v4("172.17.0.1", 16)})}, ""},
      {"veth", {up("vethab12", {v4("192.168.9.1", 24)})}, ""},
      {"bridge", {up("br-1a2b", {v4("192.168.9.1", 24)})}, ""},
      {"VMware", {up("VMnet8", {v4("192.168.9.1", 24)})}, ""},
      {"VirtualBox", {up("VirtualBox Host-Only", {v4("192.168.56.1", 24)})}, ""},
      {"tunnels", {up("tun0", {v4("10.8.0.6", 24)}), up("utun3", {v4("10.9.0.2", 24)})}, ""},
      {"tailscale and zerotier", {up("tailscale0", {v4("10.7.0.1", 24)}), up("zt0", {v4("10.6.0.1", 24)})}, ""},
      {"configured name missing", {up("eth0", {v4("192.168.1.23", 24)})}, "eth9"},
      {"configured name differs in case", {up("eth0", {v4("192.168.1.23", 24)})}, "ETH0"},
      {"configured name is down", {down}, "eth1"},
      {"configured name is virtual", {up("docker0", {v4("192.168.1.2", 24)})}, "docker0"},
  };
  // The gateway is empty here, so any accepted address would be returned through the fallback;
  // every row must still fail.
  for (Row& r : rows) {
    auto net = detect(r.interfaces, "", r.iface);
    ASSERT_FALSE(net.ok()) << r.why;
    EXPECT_EQ(net.error().message(), "no private IPv4 network found") << r.why;
  }
  auto configured =
      detect({up("eth0", {v4("192.168.1.23", 24)}), up("eth1", {v4("192.168.2.5", 24)})}, "192.168.1.1", "eth1");
  ASSERT_TRUE(configured.ok());
  EXPECT_EQ(configured->iface, "eth1");
  EXPECT_EQ(configured->gateway, "192.168.2.1");
}

TEST(NetworkDetectionTest, ListingErrorIsReturnedUnchanged) {
  // A listing failure is passed back with its own message, not replaced by the not-found error.
  auto net = localNet("", FakeInterfaces(Error("list interfaces: Permission denied")), FixedTables(""));
  ASSERT_FALSE(net.ok());
  EXPECT_EQ(net.error().message(), "list interfaces: Permission denied");
}

}  // namespace
}  // namespace brimol
