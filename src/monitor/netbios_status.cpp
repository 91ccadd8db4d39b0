#include "monitor/netbios_status.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "common/control_characters.h"
#include "common/dns_wire.h"

namespace brimol {

namespace {

constexpr uint16_t kTypeNbstat = 0x21;
constexpr uint16_t kOpcodeBits = 0x7800;  // zero for a query and its answer
constexpr uint16_t kRcodeBits = 0x000F;   // zero when the answer holds the table
constexpr uint16_t kGroupNameBit = 0x8000;
constexpr uint8_t kWorkstationSuffix = 0x00;
constexpr uint8_t kEncodedNameBytes = 32;           // 16 bytes, each as two letters
constexpr size_t kNameBytes = 15;                   // a NetBIOS name, space-padded; the suffix byte follows
constexpr size_t kNameEntryBytes = kNameBytes + 3;  // name, suffix, two bytes of flags

// Where the name written at `position` ends: past its zero byte, or past a
// pointer to the rest of it (the pointer is not followed: only the name's
// extent matters here), which is one byte past the end of `message` when
// the pointer is cut; callers check the bytes they read after it. Nothing
// when a label runs past the end of `message` or a length byte uses the
// reserved forms 0x40 to 0xBF.
std::optional<size_t> skipName(std::span<const uint8_t> message, size_t position) {
  while (position < message.size()) {
    const uint8_t length = message[position];
    if (length == 0) return position + 1;
    if ((length & 0xC0) == 0xC0) return position + 2;
    if (length > 63) return std::nullopt;
    position += 1 + length;
  }
  return std::nullopt;
}

// The workstation name of one 18-byte node name entry, or empty.
std::string workstationNameOf(std::span<const uint8_t> entry) {
  const uint16_t flags = readDnsU16(entry, kNameBytes + 1);
  if (entry[kNameBytes] != kWorkstationSuffix || (flags & kGroupNameBit) != 0) return "";
  const std::string_view raw(reinterpret_cast<const char*>(entry.data()), kNameBytes);
  std::string name = withoutControlCharacters(raw);
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

}  // namespace

std::vector<uint8_t> netbiosStatusRequest(uint16_t transactionId) {
  std::vector<uint8_t> request;
  writeDnsU16(request, transactionId);
  writeDnsU16(request, 0);                 // flags: a query, not a broadcast
  writeDnsU16(request, 1);                 // one question
  request.insert(request.end(), 6, 0x00);  // no answer, authority or additional record
  // The question's name in one label, first-level encoded: each byte of
  // "*" and its 15 NULs as two letters, 'A' plus its high nibble and 'A'
  // plus its low nibble.
  request.push_back(kEncodedNameBytes);
  for (size_t i = 0; i < 16; ++i) {
    const uint8_t byte = i == 0 ? '*' : 0x00;
    request.push_back(static_cast<uint8_t>('A' + (byte >> 4)));
    request.push_back(static_cast<uint8_t>('A' + (byte & 0x0F)));
  }
  request.push_back(0x00);  // the name ends
  writeDnsU16(request, kTypeNbstat);
  writeDnsU16(request, kDnsClassIn);
  return request;
}

std::string netbiosWorkstationName(std::span<const uint8_t> reply, uint16_t transactionId) {
  if (reply.size() < kDnsHeaderBytes || readDnsU16(reply, 0) != transactionId) return "";
  const uint16_t flags = readDnsU16(reply, 2);
  if ((flags & kDnsResponseFlag) == 0 || (flags & (kOpcodeBits | kRcodeBits)) != 0) return "";
  if (readDnsU16(reply, 6) == 0) return "";

  // RFC 1002 sends no question with the answer; a reply that repeats one
  // has it skipped. Each takes at least five bytes, so the loop ends with
  // the reply.
  size_t position = kDnsHeaderBytes;
  for (uint16_t question = readDnsU16(reply, 4); question > 0; --question) {
    const std::optional<size_t> end = skipName(reply, position);
    if (!end) return "";
    position = *end + kDnsQuestionTailBytes;
  }
  const std::optional<size_t> nameEnd = skipName(reply, position);
  if (!nameEnd || *nameEnd + kDnsRecordTailBytes + 1 > reply.size()) return "";
  const size_t record = *nameEnd;
  if (readDnsU16(reply, record) != kTypeNbstat || readDnsU16(reply, record + 2) != kDnsClassIn) return "";
  const size_t data = record + kDnsRecordTailBytes;
  const size_t dataEnd = std::min(reply.size(), data + readDnsU16(reply, record + 8));
  if (data + 1 > dataEnd) return "";

  const size_t claimed = reply[data];
  for (size_t i = 0, entry = data + 1; i < claimed && entry + kNameEntryBytes <= dataEnd;
       ++i, entry += kNameEntryBytes) {
    std::string name = workstationNameOf(reply.subspan(entry, kNameEntryBytes));
    if (!name.empty()) return name;
  }
  return "";
}

}  // namespace brimol
