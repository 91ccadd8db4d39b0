/*
 * Builds ICMP and ICMPv6 echo requests, recognises their replies, and times one exchange over an
 * EchoSocket. echoRoundTrip builds the request and notes the send time. It then reads packets
 * until the deadline, skipping any that come from another sender or fail isEchoReply.
 * withoutIpv4Header is a separate step for packets that start with an IPv4 header.
 */
#include "platform/icmp_echo.h"

#include <algorithm>
#include <string_view>

namespace brimol {

namespace {

constexpr uint8_t kEchoRequestV4 = 8;
constexpr uint8_t kEchoReplyV4 = 0;
constexpr uint8_t kEchoRequestV6 = 128;
constexpr uint8_t kEchoReplyV6 = 129;
constexpr size_t kHeaderSize = 8;  // type, code, checksum, identifier, sequence

// Marks the agent's own requests, so that a raw socket, which sees every
// echo reply from the host, tells them from another program's.
constexpr std::string_view kPayload = "Brimol Agent echo request";

uint16_t bigEndian16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void putBigEndian16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<uint8_t>(value & 0xFF);
}

}  // namespace

uint16_t internetChecksum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  // Words are summed in 32 bits and carries folded afterwards. For example, 00 01 F2 03 F4 F5 F6
  // F7 sums to 2DDF0, which folds to DDF2 and complements to 220D.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) sum += bigEndian16(bytes, i);
  if (bytes.size() % 2 == 1) sum += static_cast<uint32_t>(bytes.back()) << 8;
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

std::vector<uint8_t> echoRequest(const EchoProbe& probe) {
  std::vector<uint8_t> packet(kHeaderSize + kPayload.size());
  packet[0] = probe.ipv6 ? kEchoRequestV6 : kEchoRequestV4;
  putBigEndian16(packet, 4, probe.identifier);
  putBigEndian16(packet, 6, probe.sequence);
  std::copy(kPayload.begin(), kPayload.end(), packet.begin() + kHeaderSize);
  // The checksum field is still zero while the sum is taken, so this must come after every other
  // byte is written.
  if (!probe.ipv6) putBigEndian16(packet, 2, internetChecksum(packet));
  return packet;
}

bool isEchoReply(std::span<const uint8_t> packet, const EchoProbe& probe) {
  // The exact length is checked first, so the header reads and the payload comparison stay in
  // bounds.
  if (packet.size() != kHeaderSize + kPayload.size()) return false;
  const std::span<const uint8_t> payload = packet.subspan(kHeaderSize);
  return packet[0] == (probe.ipv6 ? kEchoReplyV6 : kEchoReplyV4) && packet[1] == 0 &&
         bigEndian16(packet, 4) == probe.identifier && bigEndian16(packet, 6) == probe.sequence &&
         std::equal(payload.begin(), payload.end(), kPayload.begin());
}

std::span<const uint8_t> withoutIpv4Header(std::span<const uint8_t> packet) {
  if (packet.empty() || packet[0] >> 4 != 4) return {};
  // The low nibble counts 32-bit words: 0x45 gives 20 bytes and 0x46 gives 24.
  const size_t headerSize = static_cast<size_t>(packet[0] & 0x0F) * 4;
  if (headerSize < 20 || headerSize > packet.size()) return {};
  return packet.subspan(headerSize);
}

double echoRoundTrip(EchoSocket& socket, const Clock& clock, const EchoProbe& probe, const std::string& target,
                     std::chrono::milliseconds timeout) {
  const std::vector<uint8_t> request = echoRequest(probe);
  const SteadyTime sent = clock.steadyNow();
  if (!socket.send(request)) return -1;
  const SteadyTime deadline = sent + timeout;
  while (std::optional<ReceivedPacket> packet = socket.receive(deadline)) {
    const SteadyTime arrived = clock.steadyNow();
    // A packet read after the deadline ends the wait, even when it is the reply.
    if (arrived > deadline) return -1;
    if (packet->from != target || !isEchoReply(packet->bytes, probe)) continue;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(arrived - sent);
    // The elapsed time is cut to whole microseconds, then divided: 23456 µs gives 23.456.
    return static_cast<double>(micros.count()) / 1000;
  }
  return -1;
}

}  // namespace brimol
