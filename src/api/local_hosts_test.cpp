/*
 * Checks localHosts against interface lists held in a fake, so no real network is read. Small
 * builders make an IPv4 entry from dotted text, an entry that is not IPv4, and an interface that
 * is up. Each table case runs through one loop, and the joined text checks both which addresses
 * survive and their order, private ones first. A second test covers a listing that fails.
 */
#include "api/local_hosts.h"

#include <gtest/gtest.h>

#include "common/ipv4.h"
#include "testing/fake_interfaces.h"

namespace brimol {
namespace {

InterfaceAddress v4(const char* text) {
  InterfaceAddress a;
  a.address = *parseIpv4(text);
  // localHosts never reads the mask, so any value serves here.
  a.mask = 0xFFFFFF00;
  return a;
}

InterfaceAddress v6() {
  InterfaceAddress a;
  // Only the IPv4 flag is cleared; localHosts skips such entries before it reads their address.
  a.ipv4 = false;
  return a;
}

NetInterface up(std::string name, std::vector<InterfaceAddress> addresses) {
  NetInterface i;
  i.name = std::move(name);
  i.up = true;
  i.addresses = std::move(addresses);
  return i;
}

std::string joined(const std::vector<std::string>& hosts) {
  std::string text;
  // Single spaces inside brackets, so an empty result reads "[]" and a failing case prints the
  // whole list in order.
  for (const std::string& h : hosts) text += (text.empty() ? "" : " ") + h;
  return "[" + text + "]";
}

TEST(LocalHostsTest, WhichAddressesAPhoneCanUse) {
  // Built up and then switched off, so only its up flag differs from a kept interface; the
  // loopback one also holds a private address, which must vanish with it.
  NetInterface down = up("eth1", {v4("192.168.5.5")});
  down.up = false;
  NetInterface loopback = up("lo", {v4("127.0.0.1"), v4("192.168.9.9")});
  loopback.loopback = true;

  struct Case {
    const char* name;
    std::vector<NetInterface> interfaces;
    const char* hosts;
  };
  // Interfaces are listed in the order the system would report them; the expected text puts every
  // private address first and then the reachable others in their listed order, so in the 172.32
  // case the 10/8 address listed last comes first.
  const std::vector<Case> cases = {
      {"one LAN address", {up("eth0", {v4("192.168.1.20")})}, "[192.168.1.20]"},
      {"all three private blocks, in order",
       {up("eth0", {v4("10.1.2.3"), v4("172.16.0.1")}), up("wlan0", {v4("172.31.255.254"), v4("192.168.0.7")})},
       "[10.1.2.3 172.16.0.1 172.31.255.254 192.168.0.7]"},
      {"172.32/12 and 192.169/16 lie outside the private blocks",
       {up("eth0", {v4("172.32.0.1"), v4("192.169.0.1"), v4("172.15.255.255"), v4("10.0.0.1")})},
       "[10.0.0.1 172.32.0.1 192.169.0.1 172.15.255.255]"},
      {"down and loopback interfaces are skipped", {down, loopback, up("eth0", {v4("10.0.0.2")})}, "[10.0.0.2]"},
      {"IPv6 entries are skipped", {up("eth0", {v6(), v4("192.168.1.2"), v6()})}, "[192.168.1.2]"},
      {"link-local only", {up("eth0", {v4("169.254.10.20")})}, "[]"},
      {"nothing listed", {}, "[]"},
      {"addresses nobody else can reach",
       {up("eth0", {v4("127.0.0.2"), v4("169.254.0.1"), v4("224.0.0.251"), v4("239.1.1.1"), v4("255.255.255.255"),
                    v4("0.0.0.0"), v4("0.1.2.3"), v4("240.0.0.1")})},
       "[]"},
      {"container bridges' private addresses, in any case",
       {up("docker0", {v4("172.17.0.1")}), up("Docker-bridge", {v4("172.18.0.1")}), up("my-DOCKER", {v4("10.9.0.1")}),
        up("veth12ab", {v4("10.8.0.1")}), up("vEthernet (WSL)", {v4("172.20.0.1")}), up("br-4f2a", {v4("172.19.0.1")}),
        up("BR-x", {v4("192.168.100.1")}), up("eth0", {v4("192.168.1.20")})},
       "[192.168.1.20]"},
      {"names that only look alike keep their addresses",
       {up("bridge0", {v4("192.168.2.1")}), up("mybr-0", {v4("192.168.3.1")}), up("xveth", {v4("192.168.4.1")})},
       "[192.168.2.1 192.168.3.1 192.168.4.1]"},
      {"a public address stays whatever the interface, after every private one",
       {up("Docker-bridge", {v4("203.0.113.7"), v4("172.17.0.1")}),
        up("eth0", {v4("198.51.100.2"), v4("192.168.1.20")}), up("wlan0", {v4("10.0.0.5")})},
       "[192.168.1.20 10.0.0.5 203.0.113.7 198.51.100.2]"},
  };
  for (const Case& c : cases) {
    FakeInterfaces interfaces(c.interfaces);
    EXPECT_EQ(joined(localHosts(interfaces)), c.hosts) << c.name;
  }
}

TEST(LocalHostsTest, NoneWhenTheInterfacesCannotBeListed) {
  // Built from an error, the fake's listing fails, and localHosts answers with an empty list
  // rather than an error.
  FakeInterfaces interfaces(Error("getifaddrs: permission denied"));
  EXPECT_TRUE(localHosts(interfaces).empty());
}

}  // namespace
}  // namespace brimol
