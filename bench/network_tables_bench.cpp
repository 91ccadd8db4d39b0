// The cost of reading the default gateway and the ARP table when the table
// holds 1,000 entries, on both platforms' readers. The reference is the floor
// of each Linux reader: reading the same /proc-style file without parsing it.
// No network is used: the tables are files and texts made here.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "monitor/network_tables.h"
#include "testing/fake_tools.h"
#include "platform/owner_only_files.h"
#include "testing/temp_dir.h"
#include "figure_line.h"

namespace brimol {
namespace {

// The table size sets both the ARP rows and the route rows (999 link routes plus the default), and
// each round makes 2000 calls so that one call's cost is averaged over many.
constexpr int kEntries = 1000;
constexpr int kCalls = 2000;

// Times five rounds of `kCalls` calls, divides each by `kCalls`, and returns the middle value of
// the sorted five: per-call times 10, 12, 11, 30 and 9 ns sort to 9, 10, 11, 12, 30 and give 11.
template <class F>
double nanosPerCall(F&& call) {
  std::vector<double> rounds;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) call();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    rounds.push_back(took.count() / kCalls);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

// The last two bytes are the high and low byte of `i`, so every entry's MAC differs: i = 300 with
// ':' gives "02:00:c0:a8:01:2c".
std::string mac(int i, char separator) {
  return fmt::format("02{0}00{0}c0{0}a8{0}{1:02x}{0}{2:02x}", separator, i >> 8, i & 0xFF);
}

int run() {
  TempDir dir;
  std::string procArp = "IP address       HW type     Flags       HW address            Mask     Device\n";
  std::string arpCommand = "\nInterface: 10.0.0.2 --- 0xc\n  Internet Address      Physical Address      Type\n";
  for (int i = 0; i < kEntries; ++i) {
    // The last octet runs from 1 to 250 and the third counts blocks of 250, so the 1000 addresses
    // are distinct: i = 999 gives 10.0.3.250.
    const std::string ip = fmt::format("10.0.{}.{}", i / 250, i % 250 + 1);
    procArp += fmt::format("{:<17}0x1         0x2         {}     *        eth0\n", ip, mac(i, ':'));
    arpCommand += fmt::format("  {:<22}{}     dynamic\n", ip, mac(i, '-'));
  }
  std::string procRoute = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  std::string routePrint = "Network Destination        Netmask          Gateway       Interface  Metric\n";
  // The default route is written last, so a reader looking for it has to pass every link route
  // first.
  for (int i = 0; i < kEntries - 1; ++i) {  // link routes first, the default route last
    procRoute +=
        fmt::format("eth0\t{:02X}{:02X}000A\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", i & 0xFF, i >> 8);
    routePrint +=
        fmt::format("       10.{}.{}.0    255.255.255.0         On-link      10.0.0.2    281\n", i >> 8, i & 0xFF);
  }
  // The default route has a zero destination and mask, and the check below expects its gateway
  // field to be read as 10.0.0.1.
  procRoute += "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
  routePrint += "          0.0.0.0          0.0.0.0         10.0.0.1        10.0.0.2     25\n";
  // Only the Linux readers take files from the directory; the Windows parsers take the texts built
  // above directly.
  std::ofstream(dir.path() + "/arp") << procArp;
  std::ofstream(dir.path() + "/route") << procRoute;

  LinuxNetworkTables linux(dir.path());
  // Each reader must read the whole table and find the gateway before it is timed, so a parser
  // that stops early is not reported as fast.
  if (linux.arpTable().size() != kEntries || linux.defaultGateway() != "10.0.0.1" ||
      arpFromArpCommand(arpCommand).size() != kEntries || gatewayFromRoutePrint(routePrint) != "10.0.0.1") {
    fmt::print(stderr, "the readers did not read the tables made here\n");
    return 1;
  }

  // Every timed call adds a size to `sink`, which decides the exit status, so the compiler cannot
  // drop the calls as unused.
  size_t sink = 0;
  // The reference reads the same file without parsing it, so the ratio shows what parsing adds.
  const double readArp = nanosPerCall([&] { sink += readWholeFile(dir.path() + "/arp")->size(); });
  const double linuxArp = nanosPerCall([&] { sink += linux.arpTable().size(); });
  const double readRoute = nanosPerCall([&] { sink += readWholeFile(dir.path() + "/route")->size(); });
  const double linuxGateway = nanosPerCall([&] { sink += linux.defaultGateway().size(); });
  // These time parsing alone; running the `arp` or `route` tools is not included.
  const double windowsArp = nanosPerCall([&] { sink += arpFromArpCommand(arpCommand).size(); });
  const double windowsGateway = nanosPerCall([&] { sink += gatewayFromRoutePrint(routePrint).size(); });

  fmt::print("network tables with {} entries, median of 5 rounds of {} calls\n", kEntries, kCalls);
  fmt::print("  Linux arpTable (/proc/net/arp)         {:9.1f} us/call   reference: read only {:7.1f} us ({:.1f}x)\n",
             linuxArp / 1000, readArp / 1000, linuxArp / readArp);
  fmt::print("  Linux defaultGateway (/proc/net/route) {:9.1f} us/call   reference: read only {:7.1f} us ({:.1f}x)\n",
             linuxGateway / 1000, readRoute / 1000, linuxGateway / readRoute);
  fmt::print("  Windows arpTable (arp -a text)         {:9.1f} us/call   (parsing only; the tool's run not counted)\n",
             windowsArp / 1000);
  fmt::print("  Windows defaultGateway (route print)   {:9.1f} us/call   (parsing only)\n", windowsGateway / 1000);
  using bench::printFigure;
  printFigure("Linux arpTable", fmt::format("{:.1f} µs/call", linuxArp / 1000), "read only",
              fmt::format("{:.1f} µs", readArp / 1000), fmt::format("{:.1f}", linuxArp / readArp), "-");
  printFigure("Linux defaultGateway", fmt::format("{:.1f} µs/call", linuxGateway / 1000), "read only",
              fmt::format("{:.1f} µs", readRoute / 1000), fmt::format("{:.1f}", linuxGateway / readRoute), "-");
  printFigure("Windows arpTable, parsing", fmt::format("{:.1f} µs/call", windowsArp / 1000), "-", "-", "-", "-");
  printFigure("Windows defaultGateway, parsing", fmt::format("{:.1f} µs/call", windowsGateway / 1000), "-", "-", "-",
              "-");
  // `sink` is zero only if every call returned an empty result, and the run then fails.
  return sink == 0 ? 1 : 0;
}

}  // namespace
}  // namespace brimol

int main() { return brimol::run(); }
