// IPv4 addresses as text and as 32-bit numbers in host byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brimol {

// The prefix length of a contiguous mask; 0 for a mask that is not contiguous.
int prefixLength(uint32_t mask);

// The mask of a prefix length: 24 gives 0xFFFFFF00. A length outside 0 to 32
// gives 0, the value of "no mask".
uint32_t maskOfPrefixLength(int length);

// Dotted decimal text of an address, and back: exactly four decimal parts of
// 0 to 255 without leading zeros.
std::string dottedQuad(uint32_t address);
std::optional<uint32_t> parseIpv4(std::string_view text);

// Whether the address is in a private block (RFC 1918: 10.0.0.0/8,
// 172.16.0.0/12, 192.168.0.0/16).
bool isPrivateIpv4(uint32_t address);

}  // namespace brimol
