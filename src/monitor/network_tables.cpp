/*
 * Reads the default gateway and ARP table from either Windows command output or Linux /proc/net
 * text. The Windows readers scan command output with regular expressions keyed on addresses and
 * MACs, never reading the language-dependent headers and type columns; the Linux readers split
 * /proc rows into fields with forEachRow and decode hex words and flags. Both paths pass MACs
 * through normalizeMac, so every table holds colon-separated upper-case pairs. hostNetworkTables
 * picks the Windows or Linux implementation at compile time.
 */
#include "monitor/network_tables.h"

#include <bit>
#include <cstdint>
#include <algorithm>
#include <string_view>

#include <re2/re2.h>

#include "common/ipv4.h"
#include "platform/owner_only_files.h"

namespace brimol {

namespace {

// Bits tested in the Flags columns of /proc/net/route and /proc/net/arp after they are parsed as
// hex.
constexpr uint32_t kRouteFlagGateway = 0x2;  // RTF_GATEWAY
constexpr uint32_t kArpFlagComplete = 0x2;   // ATF_COM

// Matches the dashed lower-case form exactly, and the colon form in any case.
bool isBroadcastMac(const std::string& mac) {
  if (mac == "ff-ff-ff-ff-ff-ff") return true;
  if (mac.size() != 17) return false;
  std::string lower = mac;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "ff:ff:ff:ff:ff:ff";
}

// Accepts an optional 0x prefix, then one to eight hex digits of either case, so the value fits in
// 32 bits; on failure `value` is left unchanged.
bool parseHex(std::string_view text, uint32_t& value) {
  if (text.starts_with("0x")) text.remove_prefix(2);
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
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
    v = v << 4 | static_cast<uint32_t>(digit);
  }
  value = v;
  return true;
}

// /proc prints addresses as the hexadecimal value of the network-order word
// in the machine's own byte order.
bool parseProcAddress(std::string_view hex, uint32_t& address) {
  uint32_t word = 0;
  if (hex.size() != 8 || !parseHex(hex, word)) return false;
  // On a little-endian host the four bytes are reversed: field 0101A8C0 becomes 0xC0A80101, which
  // prints as 192.168.1.1.
  if constexpr (std::endian::native == std::endian::little) {
    word = (word >> 24) | ((word >> 8) & 0xFF00) | ((word << 8) & 0xFF0000) | (word << 24);
  }
  address = word;
  return true;
}

// Six pairs of hexadecimal digits joined by ":", the way /proc/net/arp
// prints an Ethernet address. Anything else there names no device: kept, it
// would become a device's key.
bool isProcArpMac(std::string_view text) {
  // The characters at index 2, 5, 8 and so on must be colons; every other one must be a hex digit.
  if (text.size() != 17) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (i % 3 == 2 ? c != ':' : !hex) return false;
  }
  return true;
}

// Calls `row(fields, count)` for each line after the header line, split at
// white space (at most 12 fields), until it returns false.
template <class Row>
void forEachRow(std::string_view text, Row&& row) {
  constexpr size_t kMaxFields = 12;
  // Text without any newline has no rows after the header and gives no calls.
  const size_t headerEnd = text.find('\n');
  if (headerEnd == std::string_view::npos) return;
  text.remove_prefix(headerEnd + 1);
  while (!text.empty()) {
    const size_t lineEnd = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, lineEnd);
    // A last line without a trailing newline is still handled; min keeps the removal inside the
    // text.
    text.remove_prefix(std::min(lineEnd + 1, text.size()));
    std::string_view fields[kMaxFields];
    size_t count = 0;
    // Fields past the twelfth stay in `line` and are ignored; a blank line yields a call with
    // count 0.
    while (count < kMaxFields) {
      const size_t start = line.find_first_not_of(" \t\r");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const size_t end = std::min(line.find_first_of(" \t\r"), line.size());
      fields[count++] = line.substr(0, end);
      line.remove_prefix(end);
    }
    if (!row(fields, count)) return;
  }
}

std::string readProcFile(const std::string& dir, const char* name) {
  auto read = readWholeFile(joinPath(dir, name));
  return read ? *read : std::string();
}

}  // namespace

std::string normalizeMac(const std::string& mac) {
  std::string out;
  std::string group;
  auto flush = [&] {
    if (!out.empty()) out.push_back(':');
    // A one-digit group is padded with a leading zero, so a:b becomes 0A:0B.
    if (group.size() == 1) out.push_back('0');
    out += group;
    group.clear();
  };
  for (char c : mac) {
    if (c == '-' || c == ':') {
      flush();
    } else {
      // Only ASCII lower-case letters are folded; any other character is kept as it is.
      group.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    }
  }
  flush();
  return out;
}

std::string gatewayFromRoutePrint(const std::string& output) {
  // Finds the first default-route row whose gateway column is digits and dots; an on-link row
  // fails that column in any language, so the search moves on. Empty when nothing matches.
  static const RE2 defaultRoute(R"(0\.0\.0\.0\s+0\.0\.0\.0\s+([\d.]+))");
  std::string gateway;
  RE2::PartialMatch(output, defaultRoute, &gateway);
  return gateway;
}

std::map<std::string, std::string> arpFromArpCommand(const std::string& output) {
  // An address, optionally in parentheses and followed by "at", then six groups of one or two hex
  // digits joined by colons or dashes; this fits both the Windows and BSD layouts and does not
  // match "(incomplete)".
  static const RE2 entry(
      R"(\(?(\d+\.\d+\.\d+\.\d+)\)?\s+(?:at\s+)?([0-9a-fA-F]{1,2}[:-][0-9a-fA-F]{1,2}[:-][0-9a-fA-F]{1,2}[:-][0-9a-fA-F]{1,2}[:-][0-9a-fA-F]{1,2}[:-][0-9a-fA-F]{1,2}))");
  std::map<std::string, std::string> table;
  re2::StringPiece rest(output);
  std::string ip, mac;
  // Each match consumes input up to its end, so the scan walks through every entry; a later entry
  // for the same address overwrites an earlier one.
  while (RE2::FindAndConsume(&rest, entry, &ip, &mac)) {
    if (isBroadcastMac(mac)) continue;
    // An entry whose resolution failed: Windows lists it with the all-zero
    // address, its type ("invalid") in the system's language.
    std::string normal = normalizeMac(mac);
    if (normal == "00:00:00:00:00:00") continue;
    table[ip] = std::move(normal);
  }
  return table;
}

std::string gatewayFromProcRoute(const std::string& text) {
  // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
  std::string gateway;
  forEachRow(text, [&](const std::string_view* field, size_t count) {
    uint32_t dest = 0, via = 0, mask = 0, flags = 0;
    if (count < 8 || !parseProcAddress(field[1], dest) || !parseProcAddress(field[2], via) ||
        !parseProcAddress(field[7], mask) || !parseHex(field[3], flags)) {
      return true;
    }
    // A default route has destination and mask zero; it must also carry the gateway flag and a
    // non-zero gateway, and the first such row ends the scan.
    if (dest == 0 && mask == 0 && (flags & kRouteFlagGateway) != 0 && via != 0) {
      gateway = dottedQuad(via);
      return false;
    }
    return true;
  });
  return gateway;
}

std::map<std::string, std::string> arpFromProcArp(const std::string& text) {
  // IP-address HW-type Flags HW-address Mask Device
  std::map<std::string, std::string> table;
  forEachRow(text, [&](const std::string_view* field, size_t count) {
    uint32_t flags = 0;
    if (count < 4 || !parseHex(field[2], flags)) return true;
    const std::string mac(field[3]);
    // Only complete entries with a well-formed, non-broadcast, non-zero MAC are kept.
    if ((flags & kArpFlagComplete) == 0 || !isProcArpMac(mac) || isBroadcastMac(mac) || mac == "00:00:00:00:00:00") {
      return true;
    }
    table[std::string(field[0])] = normalizeMac(mac);
    return true;
  });
  return table;
}

std::string WindowsNetworkTables::defaultGateway() const {
  return gatewayFromRoutePrint(tools_.run({"route", "print", "0.0.0.0"}).output);
}

std::map<std::string, std::string> WindowsNetworkTables::arpTable() const {
  return arpFromArpCommand(tools_.run({"arp", "-a"}).output);
}

std::string LinuxNetworkTables::defaultGateway() const { return gatewayFromProcRoute(readProcFile(dir_, "route")); }

std::map<std::string, std::string> LinuxNetworkTables::arpTable() const {
  return arpFromProcArp(readProcFile(dir_, "arp"));
}

// The Windows build alone uses `tools`.
std::unique_ptr<NetworkTables> hostNetworkTables([[maybe_unused]] Tools& tools) {
#ifdef _WIN32
  return std::make_unique<WindowsNetworkTables>(tools);
#else
  return std::make_unique<LinuxNetworkTables>();
#endif
}

}  // namespace brimol
