// Domain names in DNS wire form: a length byte and the bytes of each label,
// ended by a zero byte, possibly shortened by a two-byte pointer to an
// earlier name in the packet (RFC 1035 section 4.1.4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimol {

// The wire form of `name`, dotted ("_brimol._tcp.local."): one trailing "."
// dropped, the rest split at every "." and each label written as its length
// byte and its bytes, then a zero byte. No compression.
// REQUIRES: every label is 1 to 63 bytes, so that its length byte is not
// read back as a pointer.
std::vector<uint8_t> encodeName(std::string_view name);

// A name read from a packet: its labels joined by "." with a "." after the
// last ("." alone for the empty name), and where the reader goes on.
struct ReadName {
  std::string name;
  size_t next = 0;  // just past the name, or past its first pointer
};

// Reads the name at `position` of `packet`, following pointers. Reading
// stops at the zero byte that ends the name (which it moves past), at a
// label that would run past the end of the packet, at the end of the
// packet, or after 20 pointers (a pointer loop). `next` is the position
// just after the first pointer when one was followed, else where reading
// stopped; it is never past the end of the packet when `position` is not.
// Never reads outside `packet`, whatever its bytes.
ReadName readName(std::span<const uint8_t> packet, size_t position);

}  // namespace brimol
