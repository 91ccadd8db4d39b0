#include "mdns/mdns_query.h"

#include <gtest/gtest.h>

#include "mdns/mdns_answer.h"
#include "mdns/testdata/test_agent.h"
#include "testing/wire_text.h"

namespace brimol {
namespace {

using test::wire;

TEST(MdnsQueryTest, WhichDatagramsAskForTheAgent) {
  struct Case {
    const char* what;
    std::string datagram;  // wire text
    bool asks;
  };
  const Case cases[] = {
      {"a PTR query for the service type",
       "0000 0000 0001 0000 0000 0000 07 '_brimol' 04 '_tcp' 05 'local' 00 000C 0001", true},
      {"the same in capitals", "0000 0000 0001 0000 0000 0000 07 '_BRIMOL' 04 '_TCP' 05 'LOCAL' 00 000C 0001", true},
      {"any type and class, the unicast-response bit included",
       "1234 0000 0001 0000 0000 0000 07 '_brimol' 04 '_tcp' 05 'local' 00 00FF 8001", true},
      {"the service types of the network",
       "0000 0000 0001 0000 0000 0000 09 '_services' 07 '_dns-sd' 04 '_udp' 05 'local' 00 000C 0001", true},
      {"the service types second, after another service",
       "0000 0000 0002 0000 0000 0000 05 '_http' 04 '_tcp' 05 'local' 00 000C 0001"
       " 09 '_services' 07 '_dns-sd' 04 '_udp' 05 'local' 00 000C 0001",
       true},
      // The second name ends in a pointer to "_tcp.local" of the first
      // (offset 18).
      {"the service type compressed against an earlier question",
       "0000 0000 0002 0000 0000 0000 05 '_http' 04 '_tcp' 05 'local' 00 000C 0001 07 '_brimol' C0 12 000C 0001", true},
      {"the agent's host name", "0000 0000 0001 0000 0000 0000 10 'office-pc-brimol' 05 'local' 00 0001 0001", false},
      {"the service instance",
       "0000 0000 0001 0000 0000 0000 09 'Office PC' 07 '_brimol' 04 '_tcp' 05 'local' 00 0021 0001", false},
      {"another service type", "0000 0000 0001 0000 0000 0000 05 '_http' 04 '_tcp' 05 'local' 00 000C 0001", false},
      {"a longer name that ends in the service type",
       "0000 0000 0001 0000 0000 0000 01 'x' 07 '_brimol' 04 '_tcp' 05 'local' 00 000C 0001", false},
      {"a response (flags 0x8400) naming the service type",
       "0000 8400 0001 0000 0000 0000 07 '_brimol' 04 '_tcp' 05 'local' 00 000C 0001", false},
      {"the response bit alone", "0000 8000 0001 0000 0000 0000 07 '_brimol' 04 '_tcp' 05 'local' 00 000C 0001", false},
      {"no questions counted", "0000 0000 0000 0000 0000 0000 07 '_brimol' 04 '_tcp' 05 'local' 00 000C 0001", false},
      {"the service type past the counted questions",
       "0000 0000 0001 0000 0000 0000 05 '_http' 04 '_tcp' 05 'local' 00 000C 0001"
       " 07 '_brimol' 04 '_tcp' 05 'local' 00 000C 0001",
       false},
      {"more questions counted than there are", "0000 0000 FFFF 0000 0000 0000 05 '_http' 04 '_tcp' 05 'local' 00",
       false},
      {"a header alone", "0000 0000 0001 0000 0000 0000", false},
      {"11 bytes", "0000 0000 0001 0000 0000 00", false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(asksForAgent(wire(c.datagram)), c.asks) << c.what;
  }
}

TEST(MdnsQueryTest, ReplyIsTheAgentsAnswerOnlyToAQueryForIt) {
  test::TestAgent t;
  LocalNet net;
  net.ip = "192.168.77.10";
  t.agent.setNet(net);
  t.agent.setFingerprint(std::string(64, 'e'));
  const std::vector<uint8_t> query =
      wire("0000 0000 0001 0000 0000 0000 07 '_brimol' 04 '_tcp' 05 'local' 00 000C 0001");
  const std::vector<uint8_t> other = wire("0000 0000 0001 0000 0000 0000 05 '_http' 04 '_tcp' 05 'local' 00 000C 0001");

  const auto answer = mdnsAnswer(t.agent);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(mdnsReply(query, t.agent), answer);
  EXPECT_EQ(mdnsReply(other, t.agent), std::nullopt);

  t.agent.setFingerprint("");
  EXPECT_EQ(mdnsReply(query, t.agent), std::nullopt) << "nothing to answer with";
}

}  // namespace
}  // namespace brimol
