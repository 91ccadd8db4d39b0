// IP addresses (IPv4 and IPv6) as text, for the tests that look at an
// address rather than connect to it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brimol {

using Ipv6Address = std::array<uint8_t, 16>;

// The 16 bytes of an IPv6 address in any RFC 4291 text form: eight groups of
// one to four hex digits, one "::" standing for one or more zero groups, and
// the last 32 bits optionally in dotted decimal ("::ffff:127.0.0.1"). No zone
// ("%eth0") and no brackets.
std::optional<Ipv6Address> parseIpv6(std::string_view text);

// Whether `text` is an IPv4 or IPv6 address whose host is this computer:
// 127.0.0.0/8, the same in IPv4-mapped form (::ffff:127.x.y.z), or ::1.
// Text that is no address answers false.
bool isLoopbackAddress(std::string_view text);

// The order of device addresses in lists: when both texts are IPv4
// addresses (dotted, or IPv4-mapped IPv6 such as "::ffff:192.168.1.9"), their
// four bytes decide, first byte first; otherwise the texts compare byte by
// byte. Equal addresses are not less. Over texts that are all IPv4, or all
// not, this is a strict weak order; where the two kinds mix it need not be
// (9.0.0.1 < 10.0.0.1 by bytes, 10.0.0.1 < 5 and 5 < 9.0.0.1 as texts).
bool ipLess(std::string_view a, std::string_view b);

// The same order with each address read once, for sorting long lists: the
// key of a text (which refers to the text) and the order over keys.
struct IpOrderKey {
  std::optional<uint32_t> ipv4;  // the four bytes, when the text is IPv4
  std::string_view text;
};
IpOrderKey ipOrderKey(std::string_view text);
bool ipKeyLess(const IpOrderKey& a, const IpOrderKey& b);

}  // namespace brimol
