#include "monitor/arp_frame.h"

#include <gtest/gtest.h>

#include "common/hex.h"
#include "testing/wire_text.h"

namespace brimol {
namespace {

std::string frameBytes(std::string_view text) {
  const std::vector<uint8_t> w = test::wire(text);
  return std::string(w.begin(), w.end());
}

const MacAddress kRequesterMac = {0x3C, 0x52, 0x82, 0x0A, 0x1B, 0xFF};

// A reply from 192.168.1.20 at C0:56:E3:AA:BB:CC to the agent, as a
// switch delivers it: padded to Ethernet's 60 bytes.
std::string cameraReply() {
  return frameBytes(
      "3c52820a1bff c056e3aabbcc 0806"  // Ethernet: to the agent, from the camera, ARP
      "0001 0800 06 04 0002"            // Ethernet, IPv4, their lengths, a reply
      "c056e3aabbcc c0a80114"           // sender: the camera, 192.168.1.20
      "3c52820a1bff c0a80117"           // target: the agent, 192.168.1.23
      "000000000000000000000000000000000000");
}

TEST(ArpFrameTest, RequestAsksEveryStationForTheTarget) {
  EXPECT_EQ(hexEncode(arpRequestFrame(kRequesterMac, 0xC0A80117, 0xC0A80114)),
            hexEncode(frameBytes("ffffffffffff 3c52820a1bff 0806"  // to everyone, from the agent, ARP
                                 "0001 0800 06 04 0001"            // Ethernet, IPv4, their lengths, a request
                                 "3c52820a1bff c0a80117"           // sender: the agent, 192.168.1.23
                                 "000000000000 c0a80114")));       // target: what is asked, 192.168.1.20
}

TEST(ArpFrameTest, ReplyGivesItsSender) {
  const std::optional<ArpReply> reply = parseArpReply(cameraReply());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->ip, 0xC0A80114u);
  EXPECT_EQ(macText(reply->mac), "C0:56:E3:AA:BB:CC");
  // Without the padding, as a packet socket on a virtual link hands it.
  EXPECT_TRUE(parseArpReply(cameraReply().substr(0, 42)));
}

TEST(ArpFrameTest, AnythingButAnIpv4ReplyOverEthernetIsNone) {
  struct Case {
    const char* what;
    std::string frame;
  };
  auto patched = [](size_t at, const std::string& bytes) {
    std::string frame = cameraReply();
    frame.replace(at, bytes.size(), bytes);
    return frame;
  };
  std::string tagged = cameraReply();
  tagged.insert(12, frameBytes("81000007"));  // VLAN 7, then the ARP type
  const Case cases[] = {
      {"a request", patched(20, frameBytes("0001"))},
      {"another operation (RARP reply)", patched(20, frameBytes("0004"))},
      {"another ether type (IPv4)", patched(12, frameBytes("0800"))},
      {"VLAN-tagged", tagged},
      {"another hardware type", patched(14, frameBytes("0006"))},
      {"another protocol (IPv6)", patched(16, frameBytes("86dd"))},
      {"other address lengths", patched(18, frameBytes("0810"))},
      {"cut short by one byte", cameraReply().substr(0, 41)},
      {"only the Ethernet header", cameraReply().substr(0, 14)},
      {"empty", ""},
  };
  for (const Case& c : cases) EXPECT_FALSE(parseArpReply(c.frame)) << c.what;
}

TEST(ArpFrameTest, MacTextBothWays) {
  EXPECT_EQ(macText(kRequesterMac), "3C:52:82:0A:1B:FF");
  EXPECT_EQ(parseMacText("3c:52:82:0a:1b:ff"), kRequesterMac);
  for (const char* bad :
       {"", "3C:52:82:0A:1B", "3C:52:82:0A:1B:FF:00", "3C-52-82-0A-1B-FF", "3C:52:82:0A:1B:FG", "3C:52:82:0A:1BFF:"}) {
    EXPECT_FALSE(parseMacText(bad)) << bad;
  }
}

}  // namespace
}  // namespace brimol
