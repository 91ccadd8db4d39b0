/*
 * Converts IPv4 addresses between dotted text and 32-bit numbers with the first octet in the high
 * byte, and converts netmasks to and from prefix lengths. The functions share no state.
 */
#include "common/ipv4.h"

#include <fmt/core.h>

namespace brimol {

int prefixLength(uint32_t mask) {
  const uint32_t inverted = ~mask;
  // ~mask has only trailing ones exactly when adding 1 clears them all. For 0xFFFFFF00, 0xFF &
  // 0x100 is 0, so the mask passes.
  if ((inverted & (inverted + 1)) != 0) return 0;  // ones must all lead
  int length = 0;
  // Counts left shifts until the mask empties, which for a contiguous mask is its number of ones:
  // 0xFFFFFF00 gives 24 and a zero mask gives 0.
  for (uint32_t m = mask; m != 0; m <<= 1) ++length;
  return length;
}

uint32_t maskOfPrefixLength(int length) {
  if (length <= 0 || length > 32) return 0;
  // Shifted as 64 bits: a 32-bit shift by 32 is undefined.
  return static_cast<uint32_t>(0xFFFFFFFFull << (32 - length));
}

std::string dottedQuad(uint32_t a) {
  return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

std::optional<uint32_t> parseIpv4(std::string_view text) {
  uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    size_t digits = 0;
    uint32_t value = 0;
    // A fourth digit is read only so the check below can reject text such as "1234". The cap also
    // keeps value from overflowing on long digit runs.
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 4) {
      value = value * 10 + static_cast<uint32_t>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[0] == '0')) return std::nullopt;
    address = address << 8 | value;
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

bool isPrivateIpv4(uint32_t address) {
  // 0xAC1 is the top 12 bits of 172.16 through 172.31, and 0xC0A8 is the top 16 bits of 192.168.
  return (address >> 24) == 10 || (address >> 20) == 0xAC1 || (address >> 16) == 0xC0A8;
}

}  // namespace brimol
