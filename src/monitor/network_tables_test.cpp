#include "monitor/network_tables.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/fake_tools.h"
#include "platform/temp_dir.h"

namespace brimol {
namespace {

using Table = std::map<std::string, std::string>;

// `route print 0.0.0.0` of a Windows PC with a VPN's on-link default route
// listed before the real one.
const char* kRoutePrint = R"(===========================================================================
Interface List
 12...3c 52 82 0a 1b ff ......Intel(R) Ethernet Connection I219-V
  1...........................Software Loopback Interface 1
===========================================================================

IPv4 Route Table
===========================================================================
Active Routes:
Network Destination        Netmask          Gateway       Interface  Metric
          0.0.0.0          0.0.0.0         On-link        10.8.0.6     35
          0.0.0.0          0.0.0.0      192.168.1.1    192.168.1.23     25
          0.0.0.0          0.0.0.0      192.168.1.254  192.168.1.23     50
===========================================================================
Persistent Routes:
  None
)";

// `arp -a` on Windows: one block per interface, dashes, a broadcast entry.
const char* kArpWindows = R"(
Interface: 192.168.1.23 --- 0xc
  Internet Address      Physical Address      Type
  192.168.1.1           00-1a-2b-3c-4d-5e     dynamic
  192.168.1.20          c0-56-e3-aa-bb-cc     dynamic
  192.168.1.255         ff-ff-ff-ff-ff-ff     static
  224.0.0.22            01-00-5e-00-00-16     static

Interface: 10.8.0.6 --- 0x13
  Internet Address      Physical Address      Type
  192.168.1.20          c0-56-e3-aa-bb-dd     dynamic
)";

// `arp -a` in the BSD layout: parentheses, "at", colons, short groups.
const char* kArpBsd = R"(? (192.168.1.1) at 0:1a:2b:3c:4d:5e on en0 ifscope [ethernet]
printer.lan (192.168.1.30) at a:b:c:d:e:f on en0 ifscope [ethernet]
? (192.168.1.255) at FF:FF:FF:FF:FF:FF on en0 ifscope [ethernet]
? (192.168.1.77) at (incomplete) on en0 ifscope [ethernet]
)";

// /proc/net/route with a docker bridge, a link route and two default routes.
const char* kProcRoute =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
    "wlan0\t00000000\t00000000\t0001\t0\t0\t600\t00000000\t0\t0\t0\n"
    "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
    "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
    "wlan0\t00000000\t FE01A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";

const char* kProcArp =
    "IP address       HW type     Flags       HW address            Mask     Device\n"
    "192.168.1.1      0x1         0x2         00:1a:2b:3c:4d:5e     *        eth0\n"
    "192.168.1.20     0x1         0x2         c0:56:e3:aa:bb:cc     *        eth0\n"
    "192.168.1.77     0x1         0x0         00:00:00:00:00:00     *        eth0\n"
    "192.168.1.255    0x1         0x6         ff:ff:ff:ff:ff:ff     *        eth0\n"
    "10.0.3.5         0x1         0x2         02:42:0a:00:03:05     *        docker0\n"
    "192.168.1.20     0x1         0x2         c0:56:e3:aa:bb:dd     *        wlan0\n";

TEST(NetworkTablesTest, GatewayFromRoutePrintSkipsOnLinkRoutes) {
  EXPECT_EQ(gatewayFromRoutePrint(kRoutePrint), "192.168.1.1");
  EXPECT_EQ(gatewayFromRoutePrint("Active Routes:\nNone\n"), "");
  EXPECT_EQ(gatewayFromRoutePrint(""), "");
}

TEST(NetworkTablesTest, ArpCommandInBothLayouts) {
  EXPECT_EQ(arpFromArpCommand(kArpWindows), (Table{{"192.168.1.1", "00:1A:2B:3C:4D:5E"},
                                                   {"192.168.1.20", "C0:56:E3:AA:BB:DD"},  // last wins
                                                   {"224.0.0.22", "01:00:5E:00:00:16"}}));
  EXPECT_EQ(arpFromArpCommand(kArpBsd), (Table{{"192.168.1.1", "00:1A:2B:3C:4D:5E"},
                                               {"192.168.1.30", "0A:0B:0C:0D:0E:0F"}}));
  EXPECT_TRUE(arpFromArpCommand("").empty());
}

TEST(NetworkTablesTest, ProcRouteFirstDefaultRouteWithAGateway) {
  EXPECT_EQ(gatewayFromProcRoute(kProcRoute), "192.168.1.1");
  EXPECT_EQ(gatewayFromProcRoute(
                "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
                "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\n"),
            "");
  EXPECT_EQ(gatewayFromProcRoute(""), "");
}

TEST(NetworkTablesTest, ProcArpCompleteEntriesOnly) {
  EXPECT_EQ(arpFromProcArp(kProcArp), (Table{{"10.0.3.5", "02:42:0A:00:03:05"},
                                             {"192.168.1.1", "00:1A:2B:3C:4D:5E"},
                                             {"192.168.1.20", "C0:56:E3:AA:BB:DD"}}));
}

// A hardware address field that is not six pairs of hexadecimal digits
// gives no entry, whatever its length.
TEST(NetworkTablesTest, ProcArpSkipsAddressesThatAreNoMac) {
  const char* fields[] = {"aa:bb:cc:00:1/:22", "aa:bb:cc:00:11:2g", "aa-bb-cc-00-11-22", "::::::::::::::::",
                          "aa:bb:cc:00:11:2", "a:b:c:d:e:f:1:2:3", "aa:bb:cc:00:11:22:33"};
  for (const char* field : fields) {
    const std::string text = std::string("IP address       HW type     Flags       HW address            Mask     Device\n"
                                         "192.168.1.30     0x1         0x2         ") +
                             field + "     *        eth0\n";
    EXPECT_TRUE(arpFromProcArp(text).empty()) << field;
  }
}

TEST(NetworkTablesTest, NormalizeMac) {
  EXPECT_EQ(normalizeMac("a-b-c-d-e-f"), "0A:0B:0C:0D:0E:0F");
  EXPECT_EQ(normalizeMac("00-1a-2b-3c-4d-5e"), "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(normalizeMac("0:1a:2b:3c:4d:5e"), "00:1A:2B:3C:4D:5E");
}

TEST(NetworkTablesTest, WindowsTablesRunTheToolsWithDefaultSettings) {
  FakeTools tools;
  tools.script("route", {kRoutePrint, 0, {}});
  tools.script("arp", {kArpWindows, 0, {}});
  WindowsNetworkTables tables(tools);
  EXPECT_EQ(tables.defaultGateway(), "192.168.1.1");
  EXPECT_EQ(tables.arpTable().at("192.168.1.1"), "00:1A:2B:3C:4D:5E");
  // Missing tools: no gateway, no table.
  EXPECT_EQ(tables.defaultGateway(), "");
  EXPECT_TRUE(tables.arpTable().empty());
  const auto calls = tools.calls();
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"route", "print", "0.0.0.0"}));
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"arp", "-a"}));
  EXPECT_FALSE(calls[0].options.hideWindow);
}

TEST(NetworkTablesTest, LinuxTablesReadTheProcFiles) {
  TempDir dir;
  std::ofstream(dir.path() + "/route") << kProcRoute;
  std::ofstream(dir.path() + "/arp") << kProcArp;
  LinuxNetworkTables tables(dir.path());
  EXPECT_EQ(tables.defaultGateway(), "192.168.1.1");
  EXPECT_EQ(tables.arpTable().size(), 3u);
  LinuxNetworkTables missing(dir.path() + "/none");
  EXPECT_EQ(missing.defaultGateway(), "");
  EXPECT_TRUE(missing.arpTable().empty());
}

}  // namespace
}  // namespace brimol
