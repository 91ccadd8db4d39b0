/*
 * Builds the 42-byte broadcast ARP request and reads the sender out of an ARP reply. Both use the
 * same layout, 14 Ethernet bytes and then 28 ARP bytes, and every multi-byte field is written and
 * read big-endian through the small put/get helpers. It also turns a MAC into colon-separated
 * upper-case hex text and parses that text back.
 */
#include "monitor/arp_frame.h"

#include <algorithm>

#include "common/hex.h"

namespace brimol {

namespace {

constexpr size_t kEthernetHeader = 14;
constexpr size_t kArpBody = 28;  // IPv4 over Ethernet
constexpr uint16_t kEtherTypeArp = 0x0806;
constexpr uint16_t kHardwareEthernet = 1;
constexpr uint16_t kProtocolIpv4 = 0x0800;
constexpr uint16_t kOperationRequest = 1;
constexpr uint16_t kOperationReply = 2;

// High byte first, in network order: 0x0806 is written as 08 then 06.
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xFF));
}

void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void putMac(std::string& out, const MacAddress& mac) { out.append(mac.begin(), mac.end()); }

uint16_t get16(std::string_view in, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(in[at]) << 8) | static_cast<uint8_t>(in[at + 1]));
}

uint32_t get32(std::string_view in, size_t at) {
  uint32_t v = 0;
  // Shifts each byte in from the right: bytes C0 A8 01 14 give 0xC0A80114.
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(in[at + i]);
  return v;
}

}  // namespace

std::string arpRequestFrame(const MacAddress& senderMac, uint32_t senderIp, uint32_t targetIp) {
  std::string frame;
  frame.reserve(kEthernetHeader + kArpBody);
  frame.append(6, '\xFF');  // to every station of the link
  putMac(frame, senderMac);
  put16(frame, kEtherTypeArp);
  put16(frame, kHardwareEthernet);
  put16(frame, kProtocolIpv4);
  frame.push_back(6);  // hardware address length
  frame.push_back(4);  // protocol address length
  put16(frame, kOperationRequest);
  putMac(frame, senderMac);
  put32(frame, senderIp);
  frame.append(6, '\0');  // the target's MAC: what is asked
  put32(frame, targetIp);
  return frame;
}

std::optional<ArpReply> parseArpReply(std::string_view frame) {
  // The length check comes first so that every fixed offset read below stays inside the view.
  // Bytes past 42, such as Ethernet padding to 60, are ignored.
  if (frame.size() < kEthernetHeader + kArpBody) return std::nullopt;
  // A tagged frame carries 0x8100 here, and is not taken.
  if (get16(frame, 12) != kEtherTypeArp) return std::nullopt;
  const std::string_view arp = frame.substr(kEthernetHeader);
  if (get16(arp, 0) != kHardwareEthernet || get16(arp, 2) != kProtocolIpv4) return std::nullopt;
  if (static_cast<uint8_t>(arp[4]) != 6 || static_cast<uint8_t>(arp[5]) != 4) return std::nullopt;
  if (get16(arp, 6) != kOperationReply) return std::nullopt;
  ArpReply reply;
  // The sender MAC is at ARP offset 8 and the sender IP at 14. The target fields at 18 and 24 are
  // never read.
  std::copy_n(arp.begin() + 8, 6, reply.mac.begin());
  reply.ip = get32(arp, 14);
  return reply;
}

std::string macText(const MacAddress& mac) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Exactly 17 characters: six pairs of digits and five colons.
  text.reserve(17);
  for (uint8_t byte : mac) {
    if (!text.empty()) text.push_back(':');
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

std::optional<MacAddress> parseMacText(std::string_view text) {
  if (text.size() != 17) return std::nullopt;
  MacAddress mac;
  for (size_t i = 0; i < 6; ++i) {
    const size_t at = i * 3;
    const int high = hexDigitValue(text[at]);
    const int low = hexDigitValue(text[at + 1]);
    // A separator is required only after the first five pairs, so the sixth pair ends the text. A
    // negative hexDigitValue counts as a bad digit.
    if (high < 0 || low < 0 || (i < 5 && text[at + 2] != ':')) return std::nullopt;
    mac[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return mac;
}

}  // namespace brimol
