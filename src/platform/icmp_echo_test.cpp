/*
 * Tests the ICMP echo logic with hand-built byte vectors and a scripted socket on a manual clock.
 * Table tests check the checksum against known sums, the request's exact bytes, which packets
 * count as the probe's reply, and the stripping of the IPv4 header. ScriptedEchoSocket records
 * what is sent and replays packets, advancing the clock by each one's delay. This tests
 * echoRoundTrip's timing to the microsecond without a network.
 */
#include "platform/icmp_echo.h"

#include <deque>
#include <string_view>

#include <gtest/gtest.h>

#include "testing/manual_clock.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

// Takes ints, so byte literals such as 0xF2 can be listed without casts.
std::vector<uint8_t> bytesOf(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

std::vector<uint8_t> withPayload(std::vector<uint8_t> header) {
  // This must match the kPayload text in icmp_echo.cpp; if that changes, every expected packet
  // here stops matching.
  const std::string_view payload = "Brimol Agent echo request";
  header.insert(header.end(), payload.begin(), payload.end());
  return header;
}

// The checksum is the 16-bit value as read big-endian off the wire (0x220D
// goes out as 22 0D).
TEST(IcmpEchoTest, ChecksumFollowsRfc1071) {
  const struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    uint16_t checksum;
  } rows[] = {
      {"the example of RFC 1071, section 3", bytesOf({0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}), 0x220D},
      {"an odd length, padded with zero", bytesOf({0xFF}), 0x00FF},
      {"nothing", {}, 0xFFFF},
      // FFFF + FFFF + 0001 = 1FFFF; folded, FFFF + 1 = 10000 carries again:
      // folded once more, 0001, whose complement is FFFE.
      {"a sum whose first fold carries again", bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01}), 0xFFFE},
  };
  for (const Row& row : rows) EXPECT_EQ(internetChecksum(row.bytes), row.checksum) << row.what;
}

TEST(IcmpEchoTest, RequestCarriesTypeCodeChecksumIdentifierSequenceAndPayload) {
  const std::vector<uint8_t> v4 = echoRequest({.ipv6 = false, .identifier = 0x1234, .sequence = 7});
  // The expected checksum 24 21 is the complement of DBDE, the folded word sum of the packet with
  // its checksum field at zero.
  EXPECT_EQ(v4, withPayload(bytesOf({8, 0, 0x24, 0x21, 0x12, 0x34, 0x00, 0x07})));
  EXPECT_EQ(internetChecksum(v4), 0) << "a packet carrying its checksum sums to zero";

  // The kernel fills in the ICMPv6 checksum, over addresses only it knows.
  const std::vector<uint8_t> v6 = echoRequest({.ipv6 = true, .identifier = 0xBEEF, .sequence = 0xFFFF});
  // Identifier BEEF and sequence FFFF check that both bytes of each field are written big-endian,
  // while bytes 2 and 3 stay zero.
  EXPECT_EQ(v6, withPayload(bytesOf({128, 0, 0, 0, 0xBE, 0xEF, 0xFF, 0xFF})));
}

TEST(IcmpEchoTest, OnlyTheEchoReplyToTheProbeMatches) {
  const EchoProbe v4{.ipv6 = false, .identifier = 0x1234, .sequence = 7};
  const EchoProbe v6{.ipv6 = true, .identifier = 0x1234, .sequence = 7};
  // This has the header of a valid reply, with the last payload byte flipped, so only the payload
  // comparison rejects it.
  std::vector<uint8_t> otherPayload = withPayload(bytesOf({0, 0, 0, 0, 0x12, 0x34, 0, 7}));
  otherPayload.back() ^= 1;
  // One byte short, so the exact-length check rejects it before any field is read.
  std::vector<uint8_t> cut = withPayload(bytesOf({0, 0, 0, 0, 0x12, 0x34, 0, 7}));
  cut.pop_back();
  // A destination-unreachable error quotes the IP header and the first 8
  // bytes of the request, whose identifier and sequence are the probe's.
  const std::vector<uint8_t> unreachable =
      bytesOf({3, 1, 0,   0,   0, 0,  0,   0,   0x45, 0,  0, 53, 0,    0,    0,    0,    64, 1,
               0, 0, 192, 168, 1, 10, 192, 168, 1,    20, 8, 0,  0x24, 0x21, 0x12, 0x34, 0,  7});
  const struct Row {
    const char* what;
    std::vector<uint8_t> packet;
    const EchoProbe& probe;
    bool matches;
  } rows[] = {
      {"ICMP echo reply", withPayload(bytesOf({0, 0, 0xAB, 0xCD, 0x12, 0x34, 0, 7})), v4, true},
      {"ICMPv6 echo reply", withPayload(bytesOf({129, 0, 0xAB, 0xCD, 0x12, 0x34, 0, 7})), v6, true},
      {"the request itself, looped back", echoRequest(v4), v4, false},
      {"an ICMPv6 reply to an IPv4 probe", withPayload(bytesOf({129, 0, 0, 0, 0x12, 0x34, 0, 7})), v4, false},
      {"an ICMP reply to an IPv6 probe", withPayload(bytesOf({0, 0, 0, 0, 0x12, 0x34, 0, 7})), v6, false},
      {"a reply to another probe: sequence", withPayload(bytesOf({0, 0, 0, 0, 0x12, 0x34, 0, 8})), v4, false},
      {"a reply to another program: identifier", withPayload(bytesOf({0, 0, 0, 0, 0x43, 0x21, 0, 7})), v4, false},
      {"a reply with another payload", otherPayload, v4, false},
      {"a reply cut short", cut, v4, false},
      {"a reply with a code", withPayload(bytesOf({0, 1, 0, 0, 0x12, 0x34, 0, 7})), v4, false},
      {"host unreachable, quoting the request", unreachable, v4, false},
      {"time exceeded", bytesOf({11, 0, 0, 0, 0, 0, 0, 0}), v4, false},
      {"nothing", {}, v4, false},
  };
  for (const Row& r : rows) EXPECT_EQ(isEchoReply(r.packet, r.probe), r.matches) << r.what;
}

TEST(IcmpEchoTest, Ipv4HeaderIsSkippedByItsOwnLength) {
  const std::vector<uint8_t> icmp = bytesOf({0, 0, 1, 2});
  // A 20-byte header (0x45 means version 4 with five words), followed by the 4-byte ICMP part.
  std::vector<uint8_t> plain = bytesOf({0x45, 0, 0, 24, 0, 0, 0, 0, 64, 1, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2});
  plain.insert(plain.end(), icmp.begin(), icmp.end());
  // 0x46 means six words, so the four option bytes are skipped along with the header.
  std::vector<uint8_t> withOptions =
      bytesOf({0x46, 0, 0, 28, 0, 0, 0, 0, 64, 1, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2, 1, 1, 1, 0});
  withOptions.insert(withOptions.end(), icmp.begin(), icmp.end());
  const auto rest = [](const std::vector<uint8_t>& p) {
    const std::span<const uint8_t> s = withoutIpv4Header(p);
    return std::vector<uint8_t>(s.begin(), s.end());
  };
  EXPECT_EQ(rest(plain), icmp);
  EXPECT_EQ(rest(withOptions), icmp);
  EXPECT_TRUE(rest(bytesOf({0x45, 0, 0, 20})).empty()) << "shorter than its header";
  // 0x44 declares a 16-byte header, under the minimum, even though 20 bytes are present.
  EXPECT_TRUE(rest(bytesOf({0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})).empty())
      << "a header length under 20 bytes";
  // Its first byte 0 has version nibble 0, not 4.
  EXPECT_TRUE(rest(icmp).empty()) << "no IPv4 header in front";
  EXPECT_TRUE(rest({}).empty());
}

// Plays back packets, each after a pause on the manual clock, then waits
// out the deadline.
class ScriptedEchoSocket final : public EchoSocket {
 public:
  // `after` is how far the clock moves before this packet is handed out.
  struct Arrival {
    std::chrono::microseconds after;
    ReceivedPacket packet;
  };
  // With `sends` false, send still records the packet but reports failure.
  ScriptedEchoSocket(ManualClock& clock, std::deque<Arrival> arrivals, bool sends = true)
      : clock_(clock), arrivals_(std::move(arrivals)), sends_(sends) {}

  bool send(std::span<const uint8_t> packet) override {
    sent.emplace_back(packet.begin(), packet.end());
    return sends_;
  }
  std::optional<ReceivedPacket> receive(SteadyTime deadline) override {
    if (arrivals_.empty()) {
      // With nothing left, the clock jumps to the deadline as a real wait would, and it never
      // moves backwards.
      if (clock_.steadyNow() < deadline) clock_.advance(deadline - clock_.steadyNow());
      return std::nullopt;
    }
    Arrival next = std::move(arrivals_.front());
    arrivals_.pop_front();
    // The delay is applied even when it passes the deadline, so echoRoundTrip's check for late
    // arrival is exercised.
    clock_.advance(next.after);
    return std::move(next.packet);
  }

  // Every packet passed to send, public so that tests can compare it with echoRequest.
  std::vector<std::vector<uint8_t>> sent;

 private:
  ManualClock& clock_;
  std::deque<Arrival> arrivals_;
  const bool sends_;
};

TEST(IcmpEchoTest, RoundTripIsTheTimeToTheReplyFromTheTarget) {
  const EchoProbe probe{.ipv6 = false, .identifier = 0x1234, .sequence = 7};
  const std::string target = "192.168.1.20";
  const ReceivedPacket reply{withPayload(bytesOf({0, 0, 0, 0, 0x12, 0x34, 0, 7})), target};
  // The same bytes as the reply, from a different sender.
  const ReceivedPacket fromElsewhere{reply.bytes, "192.168.1.21"};
  // Sequence 6 instead of the probe's 7.
  const ReceivedPacket otherProbe{withPayload(bytesOf({0, 0, 0, 0, 0x12, 0x34, 0, 6})), target};
  // A destination-unreachable header only; its 8-byte length fails isEchoReply's length check.
  const ReceivedPacket error{bytesOf({3, 1, 0, 0, 0, 0, 0, 0}), target};
  using Arrivals = std::deque<ScriptedEchoSocket::Arrival>;
  const struct Row {
    const char* what;
    Arrivals arrivals;
    double ms;
  } rows[] = {
      {"the reply at once", {{1234us, reply}}, 1.234},
      {"the reply, to the microsecond", {{std::chrono::microseconds(23456), reply}}, 23.456},
      {"a reply from another address, then the reply", {{100us, fromElsewhere}, {400us, reply}}, 0.5},
      {"a reply to another probe, then the reply", {{100us, otherProbe}, {100us, reply}}, 0.2},
      {"only a reply from another address", {{100us, fromElsewhere}}, -1},
      {"only a reply to another probe", {{100us, otherProbe}}, -1},
      {"an ICMP error, and nothing after it", {{100us, error}}, -1},
      {"the reply just at the time-out", {{800ms, reply}}, 800},
      {"the reply read after the time-out", {{std::chrono::microseconds(800001), reply}}, -1},
      {"the reply after the time-out, behind another packet", {{700ms, otherProbe}, {200ms, reply}}, -1},
      {"nothing", {}, -1},
  };
  // Tracing two rows: fromElsewhere at 100 µs is skipped, so the reply lands at 500 µs and gives
  // 0.5. A reply at exactly 800 ms still counts because lateness is a strict comparison, while 700
  // ms plus 200 ms puts the reply at 900 ms, so the result is -1.
  for (const Row& r : rows) {
    // A fresh clock and socket per row keep delays from adding up across rows.
    ManualClock clock(Instant::fromUnix(1000, 0));
    ScriptedEchoSocket socket(clock, r.arrivals);
    EXPECT_DOUBLE_EQ(echoRoundTrip(socket, clock, probe, target, 800ms), r.ms) << r.what;
    // Exactly one send per call, even when no reply comes.
    ASSERT_EQ(socket.sent.size(), 1u) << r.what;
    EXPECT_EQ(socket.sent[0], echoRequest(probe)) << r.what;
  }
}

TEST(IcmpEchoTest, NoReplyWhenTheRequestCannotBeSent) {
  ManualClock clock(Instant::fromUnix(1000, 0));
  const EchoProbe probe{.ipv6 = true, .identifier = 1, .sequence = 2};
  // The scripted reply is never read, since a failed send makes echoRoundTrip return -1 at once.
  ScriptedEchoSocket socket(clock, {{10us, {withPayload(bytesOf({129, 0, 0, 0, 0, 1, 0, 2})), "fe80::1"}}},
                            /*sends=*/false);
  EXPECT_EQ(echoRoundTrip(socket, clock, probe, "fe80::1", 800ms), -1);
}

}  // namespace
}  // namespace brimol
