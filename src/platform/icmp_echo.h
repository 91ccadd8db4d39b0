// One ICMP echo exchange: the request the agent sends, how a received packet
// is known to be its reply, and the wait for that reply. Portable logic; the
// sockets stay behind EchoSocket (icmp_socket_posix.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace brimol {

struct EchoProbe {
  bool ipv6 = false;  // ICMPv6 echo (types 128 and 129) rather than ICMP (8 and 0)
  uint16_t identifier = 0;
  uint16_t sequence = 0;
};

// The request as sent: type, code 0, checksum, identifier and sequence (both
// big-endian), then a fixed payload that the reply must carry back. The
// ICMPv6 checksum covers addresses that only the kernel knows, so it stays
// 0 for the kernel to fill in.
std::vector<uint8_t> echoRequest(const EchoProbe& probe);

// The Internet checksum of `bytes` (RFC 1071): the ones' complement of the
// ones' complement sum of its 16-bit big-endian words, an odd last byte
// padded with zero. A packet that carries its checksum sums to 0.
uint16_t internetChecksum(std::span<const uint8_t> bytes);

// Whether `packet`, starting at its ICMP header, is the reply to `probe`: an
// echo reply of the probe's family (not the request looping back, not an
// ICMP error) with its identifier, sequence and payload.
bool isEchoReply(std::span<const uint8_t> packet, const EchoProbe& probe);

// What follows the IPv4 header at the front of `packet` (a raw IPv4 socket
// delivers it), by the header's own length; empty when `packet` does not
// start with a whole IPv4 header.
std::span<const uint8_t> withoutIpv4Header(std::span<const uint8_t> packet);

struct ReceivedPacket {
  std::vector<uint8_t> bytes;  // from the ICMP header on
  std::string from;            // the sender's address as numeric text
};

// An ICMP socket opened towards one host.
class EchoSocket {
 public:
  virtual ~EchoSocket() = default;
  virtual bool send(std::span<const uint8_t> packet) = 0;
  // The next packet that arrives before `deadline` (steady clock); none at
  // the deadline or on an error, such as an ICMP error that the kernel
  // reports for the host.
  virtual std::optional<ReceivedPacket> receive(SteadyTime deadline) = 0;
};

// Sends `probe`'s request and waits for its reply from `target` (numeric
// text, as ReceivedPacket::from gives it), at most `timeout` on `clock`'s
// steady time. The round trip in milliseconds to the microsecond, or -1
// when no reply came in time: other packets are passed over, and a reply
// read after the time-out is none.
double echoRoundTrip(EchoSocket& socket, const Clock& clock, const EchoProbe& probe, const std::string& target,
                     std::chrono::milliseconds timeout);

}  // namespace brimol
