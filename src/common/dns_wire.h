// The fixed parts of a DNS message (RFC 1035 section 4.1), which mDNS and
// the NetBIOS name service share: the header, and the fields that follow a
// record's owner name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace brimol {

// ID, flags, and the counts of questions, answers, authority and
// additional records, two bytes each.
inline constexpr size_t kDnsHeaderBytes = 12;
// After a question's name: its type and class.
inline constexpr size_t kDnsQuestionTailBytes = 4;
// After a record's owner name: type, class, TTL and data length.
inline constexpr size_t kDnsRecordTailBytes = 10;
inline constexpr uint16_t kDnsClassIn = 1;
// Of the flags: set in a response.
inline constexpr uint16_t kDnsResponseFlag = 0x8000;

// The big-endian 16-bit number at `at`.
// REQUIRES: at + 2 <= bytes.size().
constexpr uint16_t readDnsU16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>((unsigned{bytes[at]} << 8) | bytes[at + 1]);
}

inline void writeDnsU16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

}  // namespace brimol
