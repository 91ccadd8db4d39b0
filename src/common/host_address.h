// Texts that name a host: what may be stored as a watched host's address,
// which later becomes an argument of a child process and a connection's
// target.
#pragma once

#include <string_view>

namespace brimol {

// Whether `text` is an IPv4 address, an IPv6 address (see parseIpv6) or a
// DNS host name: at most 253 bytes (a dot at the end aside) of labels
// joined by dots, each 1 to 63 letters, digits and hyphens, neither
// beginning nor ending with a hyphen, the last not a number ("1.2.3" and
// "0x7f.1" are addresses to the resolver, not names).
bool isHostAddress(std::string_view text);

}  // namespace brimol
