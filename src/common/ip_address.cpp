/*
 * Reads IP address text into bytes and uses them for loopback tests and list order. parseIpv6
 * splits at the first "::" and reads each side with readGroups. It then fills the 16 bytes with
 * the left groups from the start and the right groups from the end, leaving zeros between. ipv4Of
 * accepts dotted IPv4 directly, or IPv6 in mapped form. ipOrderKey stores that value next to the
 * text, so ipKeyLess can compare numbers when both keys are IPv4 and texts otherwise.
 */
#include "common/ip_address.h"

#include <vector>

#include "common/ipv4.h"

namespace brimol {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the groups of one side of "::" into 16-bit values; an IPv4 tail
// counts as two groups. Empty text gives no groups.
std::optional<std::vector<uint16_t>> readGroups(std::string_view text) {
  std::vector<uint16_t> groups;
  // An empty side of "::", such as the left side of "::1", yields no groups.
  if (text.empty()) return groups;
  while (true) {
    const size_t colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    // Only the last group, the one with no colon after it, may be dotted IPv4. It becomes two
    // groups, high 16 bits first.
    if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
      const auto v4 = parseIpv4(group);
      if (!v4) return std::nullopt;
      groups.push_back(static_cast<uint16_t>(*v4 >> 16));
      groups.push_back(static_cast<uint16_t>(*v4 & 0xFFFF));
      return groups;
    }
    // An empty group comes from a stray colon, such as "::1:" or ":1::", or from a second "::".
    // Five or more digits, as in "12345::", also fail.
    if (group.empty() || group.size() > 4) return std::nullopt;
    uint16_t value = 0;
    for (char c : group) {
      const int digit = hexDigit(c);
      if (digit < 0) return std::nullopt;
      value = static_cast<uint16_t>(value << 4 | digit);
    }
    groups.push_back(value);
    if (colon == std::string_view::npos) return groups;
    text.remove_prefix(colon + 1);
  }
}

// The address as a 32-bit number when `text` is IPv4, dotted or in
// IPv4-mapped IPv6 form (::ffff:a.b.c.d, also written in hex groups).
std::optional<uint32_t> ipv4Of(std::string_view text) {
  if (const auto v4 = parseIpv4(text)) return v4;
  const auto v6 = parseIpv6(text);
  if (!v6) return std::nullopt;
  const Ipv6Address& a = *v6;
  for (int i = 0; i < 10; ++i) {
    if (a[i] != 0) return std::nullopt;
  }
  if (a[10] != 0xFF || a[11] != 0xFF) return std::nullopt;
  // For example, "::ffff:c0a8:109" gives bytes c0 a8 01 09, which is 192.168.1.9.
  return uint32_t{a[12]} << 24 | uint32_t{a[13]} << 16 | uint32_t{a[14]} << 8 | uint32_t{a[15]};
}

}  // namespace

std::optional<Ipv6Address> parseIpv6(std::string_view text) {
  std::vector<uint16_t> head;
  std::vector<uint16_t> tail;
  const size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    auto groups = readGroups(text);
    // Without "::", exactly eight groups are needed, and an IPv4 tail counts as two of them.
    if (!groups || groups->size() != 8) return std::nullopt;
    head = std::move(*groups);
  } else {
    auto before = readGroups(text.substr(0, gap));
    auto after = readGroups(text.substr(gap + 2));
    // A second "::" shows up as an empty group on the right.
    if (!before || !after || before->size() + after->size() > 7) return std::nullopt;
    head = std::move(*before);
    tail = std::move(*after);
  }
  Ipv6Address address{};
  size_t at = 0;
  for (uint16_t g : head) address[at++] = static_cast<uint8_t>(g >> 8), address[at++] = static_cast<uint8_t>(g);
  // The tail is right-aligned: in "fe80::1:abcd" its two groups fill bytes 12 to 15.
  at = 16 - 2 * tail.size();
  for (uint16_t g : tail) address[at++] = static_cast<uint8_t>(g >> 8), address[at++] = static_cast<uint8_t>(g);
  return address;
}

bool isLoopbackAddress(std::string_view text) {
  if (const auto v4 = parseIpv4(text)) return *v4 >> 24 == 127;
  const auto v6 = parseIpv6(text);
  if (!v6) return false;
  const Ipv6Address& a = *v6;
  for (int i = 0; i < 10; ++i) {
    if (a[i] != 0) return false;
  }
  if (a[10] == 0xFF && a[11] == 0xFF) return a[12] == 127;  // IPv4-mapped
  return a[10] == 0 && a[11] == 0 && a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] == 1;
}

// The key holds a view of `text`, so the text must outlive the key.
IpOrderKey ipOrderKey(std::string_view text) { return {ipv4Of(text), text}; }

bool ipKeyLess(const IpOrderKey& a, const IpOrderKey& b) {
  if (a.ipv4 && b.ipv4) return *a.ipv4 < *b.ipv4;
  return a.text < b.text;
}

bool ipLess(std::string_view a, std::string_view b) { return ipKeyLess(ipOrderKey(a), ipOrderKey(b)); }

}  // namespace brimol
