// Texts that name a host: what may be stored as a watched host's address,
// which later becomes an argument of a child process and a connection's
// target.
#pragma once

#include <string_view>

namespace brimol {

// Whether `text` is an IPv4 address, an IPv6 address (see parseIpv6) or a
// DNS host name: 1 to 253 letters, digits, hyphens and dots, not beginning
// with a hyphen.
bool isHostAddress(std::string_view text);

}  // namespace brimol
