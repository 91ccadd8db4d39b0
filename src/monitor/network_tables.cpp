#include "monitor/network_tables.h"

#include <bit>
#include <cstdint>
#include <sstream>

#include <re2/re2.h>

#include "agent/local_net.h"
#include "platform/owner_only_files.h"

namespace brimol {

namespace {

constexpr uint32_t kRouteFlagGateway = 0x2;  // RTF_GATEWAY
constexpr uint32_t kArpFlagComplete = 0x2;   // ATF_COM

bool isBroadcastMac(const std::string& mac) {
  if (mac == "ff-ff-ff-ff-ff-ff") return true;
  if (mac.size() != 17) return false;
  std::string lower = mac;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "ff:ff:ff:ff:ff:ff";
}

// /proc prints addresses as the hexadecimal value of the network-order word
// in the machine's own byte order.
bool parseProcAddress(const std::string& hex, uint32_t& address) {
  if (hex.size() != 8) return false;
  uint32_t word = 0;
  for (char c : hex) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    word = word << 4 | static_cast<uint32_t>(digit);
  }
  if constexpr (std::endian::native == std::endian::little) {
    word = (word >> 24) | ((word >> 8) & 0xFF00) | ((word << 8) & 0xFF0000) | (word << 24);
  }
  address = word;
  return true;
}

bool parseHexFlags(const std::string& text, uint32_t& flags) {
  try {
    size_t used = 0;
    flags = static_cast<uint32_t>(std::stoul(text, &used, 16));
    return used == text.size();
  } catch (...) {
    return false;
  }
}

std::string readProcFile(const std::string& dir, const char* name) {
  auto read = readWholeFile(joinPath(dir, name));
  return read ? read->contents : std::string();
}

}  // namespace

std::string normalizeMac(const std::string& mac) {
  std::string out;
  std::string group;
  auto flush = [&] {
    if (!out.empty()) out.push_back(':');
    if (group.size() == 1) out.push_back('0');
    out += group;
    group.clear();
  };
  for (char c : mac) {
    if (c == '-' || c == ':') {
      flush();
    } else {
      group.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    }
  }
  flush();
  return out;
}

std::string gatewayFromRoutePrint(const std::string& output) {
  static const RE2 defaultRoute(R"(0\.0\.0\.0\s+0\.0\.0\.0\s+([\d.]+))");
  std::string gateway;
  RE2::PartialMatch(output, defaultRoute, &gateway);
  return gateway;
}

std::map<std::string, std::string> arpFromArpCommand(const std::string& output) {
  static const RE2 entry(
      R"(\(?(\d+\.\d+\.\d+\.\d+)\)?\s+(?:at\s+)?([0-9a-fA-F]{1,2}[:-][0-9a-fA-F]{1,2}[:-][0-9a-fA-F]{1,2}[:-][0-9a-fA-F]{1,2}[:-][0-9a-fA-F]{1,2}[:-][0-9a-fA-F]{1,2}))");
  std::map<std::string, std::string> table;
  re2::StringPiece rest(output);
  std::string ip, mac;
  while (RE2::FindAndConsume(&rest, entry, &ip, &mac)) {
    if (isBroadcastMac(mac)) continue;
    table[ip] = normalizeMac(mac);
  }
  return table;
}

std::string gatewayFromProcRoute(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flagsText, refCnt, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flagsText >> refCnt >> use >> metric >> mask)) {
      continue;
    }
    uint32_t dest = 0, via = 0, netmask = 0, flags = 0;
    if (!parseProcAddress(destination, dest) || !parseProcAddress(gateway, via) ||
        !parseProcAddress(mask, netmask) || !parseHexFlags(flagsText, flags)) {
      continue;
    }
    if (dest == 0 && netmask == 0 && (flags & kRouteFlagGateway) != 0 && via != 0) {
      return dottedQuad(via);
    }
  }
  return {};
}

std::map<std::string, std::string> arpFromProcArp(const std::string& text) {
  std::map<std::string, std::string> table;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string ip, hwType, flagsText, mac;
    uint32_t flags = 0;
    if (!(fields >> ip >> hwType >> flagsText >> mac) || !parseHexFlags(flagsText, flags)) continue;
    if ((flags & kArpFlagComplete) == 0 || mac.size() != 17 || isBroadcastMac(mac) ||
        mac == "00:00:00:00:00:00") {
      continue;
    }
    table[ip] = normalizeMac(mac);
  }
  return table;
}

std::string WindowsNetworkTables::defaultGateway() const {
  return gatewayFromRoutePrint(tools_.run({"route", "print", "0.0.0.0"}).output);
}

std::map<std::string, std::string> WindowsNetworkTables::arpTable() const {
  return arpFromArpCommand(tools_.run({"arp", "-a"}).output);
}

std::string LinuxNetworkTables::defaultGateway() const {
  return gatewayFromProcRoute(readProcFile(dir_, "route"));
}

std::map<std::string, std::string> LinuxNetworkTables::arpTable() const {
  return arpFromProcArp(readProcFile(dir_, "arp"));
}

std::unique_ptr<NetworkTables> hostNetworkTables([[maybe_unused]] Tools& tools) {
#ifdef _WIN32
  return std::make_unique<WindowsNetworkTables>(tools);
#else
  return std::make_unique<LinuxNetworkTables>();
#endif
}

}  // namespace brimol
