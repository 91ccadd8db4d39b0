// libFuzzer target over the readers of other programs' output: the reply time
// in a ping tool's output (any language), the default gateway in `route print`
// and /proc/net/route, the ARP table in `arp -a` and /proc/net/arp, and the
// rules in `ufw status` and `ufw show added` (through UfwFirewall and a fake
// of the tools). The first input byte picks the reader, the rest is the
// output. None may crash or loop, and what they return keeps the forms their
// callers rely on.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/ipv4.h"
#include "integration/ufw_firewall.h"
#include "monitor/network_tables.h"
#include "monitor/probes.h"
#include "testing/fake_tools.h"
#include "testing/file_text.h"
#include "testing/temp_dir.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

bool isUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// "0A:1B:2C:3D:4E:5F": six groups of two uppercase hexadecimal digits.
void requireNormalMac(const std::string& mac) {
  require(mac.size() == 17);
  for (size_t i = 0; i < mac.size(); ++i) require(i % 3 == 2 ? mac[i] == ':' : isUpperHexDigit(mac[i]));
}

void requireArpTable(const std::map<std::string, std::string>& table) {
  for (const auto& [ip, mac] : table) {
    require(!ip.empty());
    requireNormalMac(mac);
  }
}

// ufw's own configuration, enabling it: written once, read for every input.
const std::string& enabledUfwConfig() {
  static const brimol::TempDir dir;
  static const std::string path = [] {
    const std::string file = dir.path() + "/ufw.conf";
    brimol::writeText(file, "ENABLED=yes\n");
    return file;
  }();
  return path;
}

brimol::UfwFirewall ufwAnswering(brimol::FakeTools& tools, const std::string& output) {
  tools.script("ufw", brimol::toolRun(output));
  return brimol::UfwFirewall(
      tools, [] { return 7621; }, [] { return std::optional<std::string>("192.168.1.0/24"); }, enabledUfwConfig());
}

// Every `ufw delete` that close() runs names a rule in words: none empty,
// none holding a space.
void requireDeletesInWords(const brimol::FakeTools& tools) {
  for (const std::vector<std::string>& argv : tools.argvs()) {
    if (argv.size() < 2 || argv[1] != "delete") continue;
    require(argv.size() > 2);
    for (const std::string& word : argv) require(!word.empty() && word.find(' ') == std::string::npos);
  }
}

enum Reader : uint8_t { ping, routePrint, arpCommand, procRoute, procArp, macText, ufwStatus, ufwAdded, kReaders };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string output(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % kReaders) {
    case ping: {
      const double ms = brimol::pingReplyTime(output);
      require(ms == -1 || (std::isfinite(ms) && ms >= 0));
      break;
    }
    case routePrint: {
      const std::string gateway = brimol::gatewayFromRoutePrint(output);
      require(gateway.find_first_not_of("0123456789.") == std::string::npos);
      break;
    }
    case arpCommand:
      requireArpTable(brimol::arpFromArpCommand(output));
      break;
    case procRoute: {
      const std::string gateway = brimol::gatewayFromProcRoute(output);
      require(gateway.empty() || brimol::parseIpv4(gateway).has_value());
      break;
    }
    case procArp:
      requireArpTable(brimol::arpFromProcArp(output));
      break;
    case macText:
      (void)brimol::normalizeMac(output);
      break;
    case ufwStatus: {
      brimol::FakeTools tools;
      (void)ufwAnswering(tools, output).check("brimol-agent");
      break;
    }
    case ufwAdded: {
      brimol::FakeTools tools;
      ufwAnswering(tools, output).close();
      requireDeletesInWords(tools);
      break;
    }
  }
  return 0;
}
