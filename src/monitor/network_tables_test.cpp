/*
 * Feeds recorded command output and /proc text through the four text readers, then through both
 * NetworkTables classes: the Windows one over scripted tools and the Linux one over files in a
 * temporary directory. The fixtures cover on-link default routes, several interfaces, broadcast
 * and incomplete ARP entries, short MAC groups and headers in other languages, so each expectation
 * pins down one filtering or normalising rule of the readers.
 */
#include "monitor/network_tables.h"

#include <fstream>

#include <gtest/gtest.h>

#include "testing/fake_tools.h"
#include "testing/temp_dir.h"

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
  // Output with no default-route row and empty input both leave the gateway empty.
  EXPECT_EQ(gatewayFromRoutePrint("Active Routes:\nNone\n"), "");
  EXPECT_EQ(gatewayFromRoutePrint(""), "");
}

TEST(NetworkTablesTest, ArpCommandInBothLayouts) {
  EXPECT_EQ(arpFromArpCommand(kArpWindows), (Table{{"192.168.1.1", "00:1A:2B:3C:4D:5E"},
                                                   {"192.168.1.20", "C0:56:E3:AA:BB:DD"},  // last wins
                                                   {"224.0.0.22", "01:00:5E:00:00:16"}}));
  // In the BSD layout the parentheses and "at" are skipped, one-digit groups such as 0 and a are
  // padded, the upper-case broadcast is dropped, and the (incomplete) row does not match the MAC
  // pattern.
  EXPECT_EQ(arpFromArpCommand(kArpBsd),
            (Table{{"192.168.1.1", "00:1A:2B:3C:4D:5E"}, {"192.168.1.30", "0A:0B:0C:0D:0E:0F"}}));
  // Empty output gives an empty table.
  EXPECT_TRUE(arpFromArpCommand("").empty());
}

// `arp -a` of Windows in other languages, in the bytes it writes (the
// console's code page): the same entries, the broadcast one left out, and
// the entry whose resolution failed (all-zero address) too.
TEST(NetworkTablesTest, ArpCommandInOtherLanguages) {
  // Each row holds the same four entries, with headers and type words in the console's own bytes
  // and CRLF line ends; the reader never reads those columns, so only the address and MAC columns
  // decide the result.
  struct Row {
    const char* language;
    const char* output;
  } rows[] = {
      {"German",
       "\r\n"
       "Schnittstelle: 192.168.1.23 --- 0xc\r\n"
       "  Internetadresse       Physische Adresse     Typ\r\n"
       "  192.168.1.1           00-1a-2b-3c-4d-5e     dynamisch\r\n"
       "  192.168.1.20          c0-56-e3-aa-bb-cc     dynamisch\r\n"
       "  192.168.1.77          00-00-00-00-00-00     ung\x81ltig\r\n"
       "  192.168.1.255         ff-ff-ff-ff-ff-ff     statisch\r\n"},
      {"French",
       "\r\n"
       "Interface : 192.168.1.23 --- 0xc\r\n"
       "  Adresse Internet      Adresse physique      Type\r\n"
       "  192.168.1.1           00-1a-2b-3c-4d-5e     dynamique\r\n"
       "  192.168.1.20          c0-56-e3-aa-bb-cc     dynamique\r\n"
       "  192.168.1.77          00-00-00-00-00-00     non valide\r\n"
       "  192.168.1.255         ff-ff-ff-ff-ff-ff     statique\r\n"},
      {"Spanish",
       "\r\n"
       "Interfaz: 192.168.1.23 --- 0xc\r\n"
       "  Direcci\xA2n de Internet          Direcci\xA2n f\xA1sica      Tipo\r\n"
       "  192.168.1.1           00-1a-2b-3c-4d-5e     din\xA0mico\r\n"
       "  192.168.1.20          c0-56-e3-aa-bb-cc     din\xA0mico\r\n"
       "  192.168.1.77          00-00-00-00-00-00     no v\xA0lido\r\n"
       "  192.168.1.255         ff-ff-ff-ff-ff-ff     est\xA0tico\r\n"},
      {"Russian (code page 866)",
       "\r\n"
       "\x88\xAD\xE2\xA5\xE0\xE4\xA5\xA9\xE1: 192.168.1.23 --- 0xc\r\n"
       "  \xA0\xA4\xE0\xA5\xE1 \xA2 \x88\xAD\xE2\xA5\xE0\xAD\xA5\xE2\xA5      \x94\xA8\xA7\xA8\xE7\xA5\xE1\xAA\xA8\xA9 "
       "\xA0\xA4\xE0\xA5\xE1      \x92\xA8\xAF\r\n"
       "  192.168.1.1           00-1a-2b-3c-4d-5e     \xA4\xA8\xAD\xA0\xAC\xA8\xE7\xA5\xE1\xAA\xA8\xA9\r\n"
       "  192.168.1.20          c0-56-e3-aa-bb-cc     \xA4\xA8\xAD\xA0\xAC\xA8\xE7\xA5\xE1\xAA\xA8\xA9\r\n"
       "  192.168.1.77          00-00-00-00-00-00     \xAD\xA5\xA4\xAE\xAF\xE3\xE1\xE2\xA8\xAC\xEB\xA9\r\n"
       "  192.168.1.255         ff-ff-ff-ff-ff-ff     \xE1\xE2\xA0\xE2\xA8\xE7\xA5\xE1\xAA\xA8\xA9\r\n"},
      {"Chinese (code page 936)",
       "\r\n"
       "\xBD\xD3\xBF\xDA: 192.168.1.23 --- 0xc\r\n"
       "  Internet \xB5\xD8\xD6\xB7         \xCE\xEF\xC0\xED\xB5\xD8\xD6\xB7              \xC0\xE0\xD0\xCD\r\n"
       "  192.168.1.1           00-1a-2b-3c-4d-5e     \xB6\xAF\xCC\xAC\r\n"
       "  192.168.1.20          c0-56-e3-aa-bb-cc     \xB6\xAF\xCC\xAC\r\n"
       "  192.168.1.77          00-00-00-00-00-00     \xCE\xDE\xD0\xA7\r\n"
       "  192.168.1.255         ff-ff-ff-ff-ff-ff     \xBE\xB2\xCC\xAC\r\n"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(arpFromArpCommand(r.output),
              (Table{{"192.168.1.1", "00:1A:2B:3C:4D:5E"}, {"192.168.1.20", "C0:56:E3:AA:BB:CC"}}))
        << r.language;
  }
}

// `route print 0.0.0.0` of Windows in other languages: the gateway of the
// first default route that has one, past an on-link route however the
// language names it.
TEST(NetworkTablesTest, GatewayFromRoutePrintInOtherLanguages) {
  // Each row names its on-link route differently; the expected gateway holds only because that
  // text is never digits and dots.
  struct Row {
    const char* language;
    const char* output;
  } rows[] = {
      {"German",
       "IPv4-Routentabelle\r\n"
       "===========================================================================\r\n"
       "Aktive Routen:\r\n"
       "     Netzwerkziel    Netzwerkmaske          Gateway    Schnittstelle Metrik\r\n"
       "          0.0.0.0          0.0.0.0   Auf Verbindung        10.8.0.6     35\r\n"
       "          0.0.0.0          0.0.0.0      192.168.1.1     192.168.1.23     25\r\n"
       "===========================================================================\r\n"
       "St\x84ndige Routen:\r\n"
       "  Keine\r\n"},
      {"French",
       "IPv4 Table de routage\r\n"
       "===========================================================================\r\n"
       "Itin\x82raires actifs :\r\n"
       "Destination r\x82seau    Masque r\x82seau  Adr. passerelle   Adr. interface M\x82trique\r\n"
       "          0.0.0.0          0.0.0.0         On-link         10.8.0.6     35\r\n"
       "          0.0.0.0          0.0.0.0      192.168.1.1     192.168.1.23     25\r\n"
       "===========================================================================\r\n"
       "Itin\x82raires persistants :\r\n"
       "  Aucun\r\n"},
      {"Spanish",
       "Tabla de rutas IPv4\r\n"
       "===========================================================================\r\n"
       "Rutas activas:\r\n"
       "Destino de red        M\xA0scara de red   Puerta de enlace   Interfaz  M\x82trica\r\n"
       "          0.0.0.0          0.0.0.0     En v\xA1nculo          10.8.0.6     35\r\n"
       "          0.0.0.0          0.0.0.0      192.168.1.1     192.168.1.23     25\r\n"
       "===========================================================================\r\n"
       "Rutas persistentes:\r\n"
       "  Ninguno\r\n"},
      {"Russian (code page 866)",
       "\x92\xA0\xA1\xAB\xA8\xE6\xA0 \xAC\xA0\xE0\xE8\xE0\xE3\xE2\xA0 IPv4\r\n"
       "===========================================================================\r\n"
       "\x80\xAA\xE2\xA8\xA2\xAD\xEB\xA5 \xAC\xA0\xE0\xE8\xE0\xE3\xE2\xEB:\r\n"
       "\x91\xA5\xE2\xA5\xA2\xAE\xA9 \xA0\xA4\xE0\xA5\xE1           \x8C\xA0\xE1\xAA\xA0 \xE1\xA5\xE2\xA8      "
       "\x80\xA4\xE0\xA5\xE1 \xE8\xAB\xEE\xA7\xA0       \x88\xAD\xE2\xA5\xE0\xE4\xA5\xA9\xE1  "
       "\x8C\xA5\xE2\xE0\xA8\xAA\xA0\r\n"
       "          0.0.0.0          0.0.0.0         On-link         10.8.0.6     35\r\n"
       "          0.0.0.0          0.0.0.0      192.168.1.1     192.168.1.23     25\r\n"
       "===========================================================================\r\n"
       "\x8F\xAE\xE1\xE2\xAE\xEF\xAD\xAD\xEB\xA5 \xAC\xA0\xE0\xE8\xE0\xE3\xE2\xEB:\r\n"
       "  \x8E\xE2\xE1\xE3\xE2\xE1\xE2\xA2\xE3\xA5\xE2\r\n"},
      {"Chinese (code page 936)",
       "IPv4 \xC2\xB7\xD3\xC9\xB1\xED\r\n"
       "===========================================================================\r\n"
       "\xBB\xEE\xB6\xAF\xC2\xB7\xD3\xC9:\r\n"
       "\xCD\xF8\xC2\xE7\xC4\xBF\xB1\xEA        \xCD\xF8\xC2\xE7\xD1\xDA\xC2\xEB          \xCD\xF8\xB9\xD8       "
       "\xBD\xD3\xBF\xDA   \xD4\xBE\xB5\xE3\xCA\xFD\r\n"
       "          0.0.0.0          0.0.0.0            \xD4\xDA\xC1\xB4\xC2\xB7\xC9\xCF         10.8.0.6     35\r\n"
       "          0.0.0.0          0.0.0.0      192.168.1.1     192.168.1.23     25\r\n"
       "===========================================================================\r\n"
       "\xD3\xC0\xBE\xC3\xC2\xB7\xD3\xC9:\r\n"
       "  \xCE\xDE\r\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(gatewayFromRoutePrint(r.output), "192.168.1.1") << r.language;
}

TEST(NetworkTablesTest, ProcRouteFirstDefaultRouteWithAGateway) {
  // In kProcRoute the docker0 row is not a default route, and the first wlan0 default lacks flag
  // 0x2 and has gateway 0, so eth0's 0101A8C0 wins and the scan stops before the second wlan0
  // default.
  EXPECT_EQ(gatewayFromProcRoute(kProcRoute), "192.168.1.1");
  // The only row is a link route with a non-zero destination, so there is no default route and the
  // result is empty.
  EXPECT_EQ(gatewayFromProcRoute("Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
                                 "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\n"),
            "");
  // Empty text has no header newline, so forEachRow never calls back.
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
  // Each field fails isProcArpMac either on its length or on the rule that index 2, 5, 8 and so on
  // hold colons and every other character is a hex digit.
  const char* fields[] = {"aa:bb:cc:00:1/:22", "aa:bb:cc:00:11:2g", "aa-bb-cc-00-11-22",   "::::::::::::::::",
                          "aa:bb:cc:00:11:2",  "a:b:c:d:e:f:1:2:3", "aa:bb:cc:00:11:22:33"};
  for (const char* field : fields) {
    // Each field sits in an otherwise complete row with flags 0x2, so only the MAC check can
    // reject it.
    const std::string text = std::string(
                                 "IP address       HW type     Flags       HW address            Mask     Device\n"
                                 "192.168.1.30     0x1         0x2         ") +
                             field + "     *        eth0\n";
    EXPECT_TRUE(arpFromProcArp(text).empty()) << field;
  }
}

// normalizeMac keeps the group values, pads single digits and upper-cases; dash and colon
// separators give the same result.
TEST(NetworkTablesTest, NormalizeMac) {
  EXPECT_EQ(normalizeMac("a-b-c-d-e-f"), "0A:0B:0C:0D:0E:0F");
  EXPECT_EQ(normalizeMac("00-1a-2b-3c-4d-5e"), "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(normalizeMac("0:1a:2b:3c:4d:5e"), "00:1A:2B:3C:4D:5E");
}

// Scripted route and arp output is parsed through the same readers tested above, reached through
// the NetworkTables interface.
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
  // The recorded argv must match the exact commands the Windows tables run.
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"route", "print", "0.0.0.0"}));
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"arp", "-a"}));
  // The route command runs with its options left at their defaults, hideWindow false.
  EXPECT_FALSE(calls[0].options.hideWindow);
}

TEST(NetworkTablesTest, LinuxTablesReadTheProcFiles) {
  // LinuxNetworkTables reads the files named route and arp inside the directory it is given, here
  // a temporary one.
  TempDir dir;
  std::ofstream(dir.path() + "/route") << kProcRoute;
  std::ofstream(dir.path() + "/arp") << kProcArp;
  LinuxNetworkTables tables(dir.path());
  EXPECT_EQ(tables.defaultGateway(), "192.168.1.1");
  // Three entries of kProcArp survive the filters.
  EXPECT_EQ(tables.arpTable().size(), 3u);
  // Files under a directory that does not exist can't be read, which the readers turn into an
  // empty gateway and an empty table.
  LinuxNetworkTables missing(dir.path() + "/none");
  EXPECT_EQ(missing.defaultGateway(), "");
  EXPECT_TRUE(missing.arpTable().empty());
}

}  // namespace
}  // namespace brimol
