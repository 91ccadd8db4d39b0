#include "mdns/mdns_answer.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "mdns/testdata/test_agent.h"
#include "testing/wire_text.h"

namespace brimol {
namespace {

using test::hexText;
using test::wire;

LocalNet network(const std::string& ip) {
  LocalNet net;
  net.iface = "eth0";
  net.ip = ip;
  net.subnet = "192.168.1.0/24";
  net.gateway = "192.168.1.1";
  return net;
}

class MdnsAnswerTest : public ::testing::Test {
 protected:
  // The agent as a test sets it up before the answer is built.
  void setUp(const std::string& name, const std::string& id, int port, const std::string& ip,
             const std::string& fingerprint) {
    ConfigData config;
    config.name = name;
    config.settings.id = id;
    config.settings.port = port;
    t_ = std::make_unique<test::TestAgent>(config);
    t_->agent.setNet(network(ip));
    t_->agent.setFingerprint(fingerprint);
  }

  std::unique_ptr<test::TestAgent> t_;
};

// The messages below are written out from the record layout, field by
// field: the header, then for each record its owner name, type, class,
// TTL (4500 = 0x1194, 120 = 0x78), data length and data.
TEST_F(MdnsAnswerTest, TheAnswerForOfficePcByteForByte) {
  setUp("Office PC", "0f1e2d3c4b5a6978", 7621, "192.168.1.23",
        "ab12cd34ef56a7b89c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d");
  const std::vector<uint8_t> want = wire(
      "0000 8400 0000 0004 0000 0000"
      // PTR: the service type points at the instance (30 bytes)
      "07 '_brimol' 04 '_tcp' 05 'local' 00  000C 0001 00001194 001E"
      "  09 'Office PC' 07 '_brimol' 04 '_tcp' 05 'local' 00"
      // SRV: priority 0, weight 0, port 7621, the host (6 + 24 bytes)
      "09 'Office PC' 07 '_brimol' 04 '_tcp' 05 'local' 00  0021 8001 00000078 001E"
      "  0000 0000 1DC5 10 'office-pc-brimol' 05 'local' 00"
      // TXT: three strings of 19, 7 and 19 bytes (48 bytes with their lengths)
      "09 'Office PC' 07 '_brimol' 04 '_tcp' 05 'local' 00  0010 8001 00001194 0030"
      "  13 'id=0f1e2d3c4b5a6978' 07 'v=1.0.0' 13 'fp=ab12cd34ef56a7b8'"
      // A: 192.168.1.23
      "10 'office-pc-brimol' 05 'local' 00  0001 8001 00000078 0004  C0 A8 01 17");
  const auto got = mdnsAnswer(t_->agent);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(hexText(*got), hexText(want));
}

// A legacy querier's answer: its ID and question, TTLs of 10 s (0x0A), no
// cache-flush bit; the records otherwise as above.
TEST_F(MdnsAnswerTest, TheLegacyAnswerForOfficePcByteForByte) {
  setUp("Office PC", "0f1e2d3c4b5a6978", 7621, "192.168.1.23",
        "ab12cd34ef56a7b89c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d");
  const LegacyQuery legacy{0xBEEF, wire("07 '_brimol' 04 '_tcp' 05 'local' 00 000C 0001")};
  const std::vector<uint8_t> want = wire(
      "BEEF 8400 0001 0004 0000 0000"
      "07 '_brimol' 04 '_tcp' 05 'local' 00  000C 0001"
      "07 '_brimol' 04 '_tcp' 05 'local' 00  000C 0001 0000000A 001E"
      "  09 'Office PC' 07 '_brimol' 04 '_tcp' 05 'local' 00"
      "09 'Office PC' 07 '_brimol' 04 '_tcp' 05 'local' 00  0021 0001 0000000A 001E"
      "  0000 0000 1DC5 10 'office-pc-brimol' 05 'local' 00"
      "09 'Office PC' 07 '_brimol' 04 '_tcp' 05 'local' 00  0010 0001 0000000A 0030"
      "  13 'id=0f1e2d3c4b5a6978' 07 'v=1.0.0' 13 'fp=ab12cd34ef56a7b8'"
      "10 'office-pc-brimol' 05 'local' 00  0001 0001 0000000A 0004  C0 A8 01 17");
  const auto got = mdnsAnswer(t_->agent, &legacy);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(hexText(*got), hexText(want));
}

TEST_F(MdnsAnswerTest, TheAnswerForANameWithADotByteForByte) {
  setUp("My.Box Two", "a1b2c3d4e5f60718", 17631, "10.0.0.7",
        "0123456789abcdeffedcba98765432100123456789abcdeffedcba9876543210");
  const std::vector<uint8_t> want = wire(
      "0000 8400 0000 0004 0000 0000"
      // PTR: the instance is one label, its "." made a space (31 bytes)
      "07 '_brimol' 04 '_tcp' 05 'local' 00  000C 0001 00001194 001F"
      "  0A 'My Box Two' 07 '_brimol' 04 '_tcp' 05 'local' 00"
      // SRV: port 17631; the host has three labels (6 + 25 bytes)
      "0A 'My Box Two' 07 '_brimol' 04 '_tcp' 05 'local' 00  0021 8001 00000078 001F"
      "  0000 0000 44DF 02 'my' 0E 'box-two-brimol' 05 'local' 00"
      "0A 'My Box Two' 07 '_brimol' 04 '_tcp' 05 'local' 00  0010 8001 00001194 0030"
      "  13 'id=a1b2c3d4e5f60718' 07 'v=1.0.0' 13 'fp=0123456789abcdef'"
      "02 'my' 0E 'box-two-brimol' 05 'local' 00  0001 8001 00000078 0004  0A 00 00 07");
  const auto got = mdnsAnswer(t_->agent);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(hexText(*got), hexText(want));
}

TEST_F(MdnsAnswerTest, NoAnswerWithoutANetworkOrAFingerprint) {
  struct Case {
    const char* what;
    bool network;
    std::string fingerprint;
  };
  const Case cases[] = {
      {"no network yet", false, "ab12cd34ef56a7b89c0d1e2f3a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d"},
      {"no fingerprint yet", true, ""},
      {"neither", false, ""},
  };
  for (const Case& c : cases) {
    test::TestAgent t;
    if (c.network) t.agent.setNet(network("192.168.1.23"));
    t.agent.setFingerprint(c.fingerprint);
    EXPECT_FALSE(mdnsAnswer(t.agent).has_value()) << c.what;
  }
}

// Each answer reads the agent anew: a rename, a new address or a new
// fingerprint shows in the next one. The port is the one the API listens
// on, so a configured port it can't use is announced as 7621.
TEST_F(MdnsAnswerTest, EachAnswerReadsTheAgentAsItIsThen) {
  setUp("Office PC", "0f1e2d3c4b5a6978", 0, "192.168.1.23", std::string(64, 'a'));
  EXPECT_EQ(mdnsAnswer(t_->agent),
            mdnsAnswerMessage({"Office PC", 7621, 0xC0A80117, "0f1e2d3c4b5a6978", std::string(64, 'a')}));
  ASSERT_TRUE(t_->config->rename("Den").ok());
  t_->agent.setNet(network("192.168.1.99"));
  t_->agent.setFingerprint(std::string(64, 'b'));
  EXPECT_EQ(mdnsAnswer(t_->agent),
            mdnsAnswerMessage({"Den", 7621, 0xC0A80163, "0f1e2d3c4b5a6978", std::string(64, 'b')}));
}

TEST(MdnsAnswerMessageTest, ATxtStringIsCutAtTheMostItsLengthByteSays) {
  const std::string id(300, '7');
  const auto got = mdnsAnswerMessage({"x", 7621, 0x0A000001, id, std::string(64, 'c')});
  ASSERT_TRUE(got.has_value());
  const std::vector<uint8_t> want = wire("FF 'id=" + id.substr(0, 252) + "' 07 'v=1.0.0' 13 'fp=cccccccccccccccc'");
  EXPECT_NE(std::search(got->begin(), got->end(), want.begin(), want.end()), got->end()) << hexText(*got);
}

// A name with many dots makes as many host labels; a host name longer than
// the 255 bytes a DNS name may take would be refused by every receiver, so
// the answer is not sent at all. With `dots` dots before "xx" in the name,
// the host is `dots` labels "-", then "xx-brimol" and "local": 2 * dots +
// 17 bytes in wire form; with "xxx", one more.
TEST(MdnsAnswerMessageTest, NoAnswerWithAHostNameLongerThanADnsName) {
  struct Case {
    size_t dots;
    const char* end;
    bool sent;
  };
  const Case cases[] = {{119, "xx", true}, {119, "xxx", false}, {2000, "xx", false}, {40000, "xx", false}};
  for (const Case& c : cases) {
    const std::string name = std::string(c.dots, '.') + c.end;
    const auto got = mdnsAnswerMessage({name, 7621, 0x0A000001, "id", std::string(64, 'c')});
    EXPECT_EQ(got.has_value(), c.sent) << c.dots << " dots, then " << c.end;
    if (got) {
      EXPECT_LE(got->size(), kMaxMdnsMessageBytes) << c.dots << " dots";
    }
  }
}

}  // namespace
}  // namespace brimol
