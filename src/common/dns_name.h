// Domain names in DNS wire form: a length byte and the bytes of each label,
// ended by a zero byte, possibly shortened by a two-byte pointer to an
// earlier name in the packet (RFC 1035 section 4.1.4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// The most bytes a name takes in wire form, its length bytes and its zero
// byte included (RFC 1035 section 2.3.4).
inline constexpr size_t kMaxDnsNameBytes = 255;

// A name read from a packet: its labels joined by "." with a "." after the
// last ("." alone for the empty name), and where the reader goes on.
struct ReadName {
  std::string name;
  size_t next = 0;  // just past the name, or past its first pointer
  // Whether the name was read to its zero byte. A refused name (cut by the
  // end of the packet, longer than kMaxDnsNameBytes, or needing more than
  // 20 pointers, as a pointer loop does) is not: `name` then holds the labels
  // read before the refusal.
  bool complete = false;
};

// Reads the name at `position` of `packet`, following pointers. Reading
// stops at the zero byte that ends the name (which it moves past), at a
// label that would run past the end of the packet, at the end of the
// packet, at a label that would make the name longer than
// kMaxDnsNameBytes, or at a 21st pointer (a pointer loop). `next` is the
// position just after the first pointer when one was followed, else where
// reading stopped; it is never past the end of the packet when `position`
// is not. Never reads outside `packet`, whatever its bytes; the work is
// bounded by the name's cap, not by the packet.
ReadName readName(std::span<const uint8_t> packet, size_t position);

// The most candidates matchName compares a name with; more are not looked
// at.
inline constexpr size_t kMaxNameCandidates = 4;

// Which of `candidates` (dotted, "_brimol._tcp.local.", the trailing "."
// optional) the name at `position` of `packet` equals, label by label,
// ASCII letters in any case: the index of the first that does, none when
// none does or the name is refused as readName refuses it. Reading stops
// at the first label that no candidate has there, so a long name costs no
// more than the candidates do. It follows at most
// min(20, `pointersLeft`) pointers and takes those it followed from
// `pointersLeft`, so that the reads of one packet that share a budget
// follow no more pointers in all than it holds.
std::optional<size_t> matchName(std::span<const uint8_t> packet, size_t position,
                                std::span<const std::string_view> candidates, int& pointersLeft);

// Where the name that lies at `position` ends in `packet`: past its zero
// byte, or past its first pointer (which is not followed). None when it
// runs past the end of the packet.
std::optional<size_t> nameEnd(std::span<const uint8_t> packet, size_t position);

}  // namespace brimol
