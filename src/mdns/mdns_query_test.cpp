/*
 * Tests readAgentQuery and asksForAgent on datagrams written as wire text, hex bytes with quoted
 * labels, turned into bytes by test::wire. The first table checks which datagrams count as asking
 * for the agent: letter case, name compression, the response flag, the question count and cut-off
 * or looping names. The second checks what a found query carries: its ID, the first matched
 * question rewritten uncompressed in lower case with the class's top bit cleared, and whether
 * every question for the agent asks for a unicast answer.
 */
#include "mdns/mdns_query.h"

#include <gtest/gtest.h>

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
  // In the pointer cases, offset 0x0C (12) is the first byte after the header, where the first
  // question's name starts; a pointer there from that same name's end is a loop that matchName
  // gives up on. A question whose whole name is such a pointer fails only its own match, and the
  // questions after it are still read. In the case with 65535 counted questions, the datagram
  // holds 58 bytes after the header, so at most 58 / 5 = 11 are tried, and the fourth, the last
  // present, matches.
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
      {"the service type with its type and class cut off",
       "0000 0000 0001 0000 0000 0000 07 '_brimol' 04 '_tcp' 05 'local' 00 000C", false},
      {"a dot inside a label is no label boundary",
       "0000 0000 0001 0000 0000 0000 0C '_brimol._tcp' 05 'local' 00 000C 0001", false},
      {"the service type that ends in a pointer loop",
       "0000 0000 0001 0000 0000 0000 07 '_brimol' 04 '_tcp' 05 'local' C0 0C 000C 0001", false},
      {"the service type after a question whose name loops",
       "0000 0000 0002 0000 0000 0000 C0 0C 000C 0001 07 '_brimol' 04 '_tcp' 05 'local' 00 000C 0001", true},
      // 65535 questions counted, each a pointer back to the one before, the
      // last the service type: the count is bounded by what the bytes hold.
      {"many pointer questions counted, the service type last",
       "0000 0000 FFFF 0000 0000 0000 05 '_http' 04 '_tcp' 05 'local' 00 000C 0001 C0 0C 000C 0001 C0 0C 000C 0001"
       " 07 '_brimol' 04 '_tcp' 05 'local' 00 000C 0001",
       true},
      {"a header alone", "0000 0000 0001 0000 0000 0000", false},
      {"11 bytes", "0000 0000 0001 0000 0000 00", false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) {
    // asksForAgent is readAgentQuery(...).has_value(), so this table exercises readAgentQuery's
    // accept and reject rules alone.
    EXPECT_EQ(asksForAgent(wire(c.datagram)), c.asks) << c.what;
  }
}

TEST(MdnsQueryTest, TheQueryCarriesItsIdItsQuestionAndWhetherItAsksForAUnicastAnswer) {
  struct Case {
    const char* what;
    std::string datagram;  // wire text
    uint16_t id;
    bool unicast;
    std::string question;  // wire text
  };
  // C0 12 points at offset 18, the "_tcp" label of the first name; C0 19 points at offset 25, its
  // "local" label. The expected question is built from kAgentQuestions, not copied from the
  // datagram, so capitals come back lower case and compressed names come back whole. The unicast
  // result is the AND over matched questions only: a unicast bit on the "_http" question counts
  // for nothing, and one multicast question for the agent makes the result false.
  const Case cases[] = {
      {"a multicast question", "1234 0000 0001 0000 0000 0000 07 '_brimol' 04 '_tcp' 05 'local' 00 000C 0001", 0x1234,
       false, "07 '_brimol' 04 '_tcp' 05 'local' 00 000C 0001"},
      {"a unicast question in capitals", "BEEF 0000 0001 0000 0000 0000 07 '_BRIMOL' 04 '_TCP' 05 'LOCAL' 00 00FF 8001",
       0xBEEF, true, "07 '_brimol' 04 '_tcp' 05 'local' 00 00FF 0001"},
      {"a unicast question for the service types",
       "0000 0000 0001 0000 0000 0000 09 '_services' 07 '_dns-sd' 04 '_udp' 05 'local' 00 000C 8001", 0, true,
       "09 '_services' 07 '_dns-sd' 04 '_udp' 05 'local' 00 000C 0001"},
      {"the unicast bit on another service's question only",
       "0000 0000 0002 0000 0000 0000 05 '_http' 04 '_tcp' 05 'local' 00 000C 8001 07 '_brimol' C0 12 000C 0001", 0,
       false, "07 '_brimol' 04 '_tcp' 05 'local' 00 000C 0001"},
      {"a unicast and a multicast question for the agent",
       "0000 0000 0002 0000 0000 0000 07 '_brimol' 04 '_tcp' 05 'local' 00 000C 8001"
       " 09 '_services' 07 '_dns-sd' 04 '_udp' C0 19 000C 0001",
       0, false, "07 '_brimol' 04 '_tcp' 05 'local' 00 000C 0001"},
      {"two unicast questions for the agent",
       "0000 0000 0002 0000 0000 0000 07 '_brimol' 04 '_tcp' 05 'local' 00 000C 8001"
       " 09 '_services' 07 '_dns-sd' 04 '_udp' C0 19 000C 8001",
       0, true, "07 '_brimol' 04 '_tcp' 05 'local' 00 000C 0001"},
  };
  for (const Case& c : cases) {
    const std::optional<AgentQuery> query = readAgentQuery(wire(c.datagram));
    // ASSERT_TRUE ends the whole test at the first case with no query, since the checks below
    // dereference it.
    ASSERT_TRUE(query.has_value()) << c.what;
    EXPECT_EQ(query->id, c.id) << c.what;
    EXPECT_EQ(query->unicastAsked, c.unicast) << c.what;
    // Both sides are compared as hex text, so a mismatch prints the differing bytes rather than
    // two vectors.
    EXPECT_EQ(test::hexText(query->question), test::hexText(wire(c.question))) << c.what;
  }
}

}  // namespace
}  // namespace brimol
