/*
 * Tests mdnsReply: whether a query datagram gets an answer, and whether that answer goes to the
 * group or to the querier. The fixture gives a test agent a network and a fingerprint. It then
 * calls mdnsReply at chosen offsets from one fixed start, always with the same MdnsMulticastPace,
 * so the order of calls within a test decides the outcome. Expected messages come from mdnsAnswer
 * on the same agent. These tests therefore check the choice and the destination, not how the
 * answer itself is built.
 */
#include "mdns/mdns_reply.h"

#include <gtest/gtest.h>

#include "mdns/mdns_answer.h"
#include "mdns/testdata/test_agent.h"
#include "testing/wire_text.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;
using test::wire;

const std::vector<uint8_t> kMulticastQuery =
    wire("0000 0000 0001 0000 0000 0000 07 '_brimol' 04 '_tcp' 05 'local' 00 000C 0001");
// The same question as kMulticastQuery with the top bit of the class set, the unicast-response bit
// of RFC 6762, so the answer goes to the querier.
const std::vector<uint8_t> kUnicastQuery =
    wire("0000 0000 0001 0000 0000 0000 07 '_brimol' 04 '_tcp' 05 'local' 00 000C 8001");
// As a conventional resolver asks: its own ID, and the unicast bit clear.
const std::vector<uint8_t> kLegacyQuery =
    wire("BEEF 0000 0001 0000 0000 0000 07 '_brimol' 04 '_tcp' 05 'local' 00 000C 0001");
const std::vector<uint8_t> kOtherQuery =
    wire("0000 0000 0001 0000 0000 0000 05 '_http' 04 '_tcp' 05 'local' 00 000C 0001");

class MdnsReplyTest : public ::testing::Test {
 protected:
  MdnsReplyTest() {
    LocalNet net;
    net.ip = "192.168.77.10";
    t_.agent.setNet(net);
    t_.agent.setFingerprint(std::string(64, 'e'));
  }

  // The reply to `datagram` from `port` at `at` after the start.
  std::optional<MdnsReply> reply(const std::vector<uint8_t>& datagram, std::chrono::nanoseconds at,
                                 uint16_t port = 5353) {
    // The time given is start_ plus the offset. The manual clock is never advanced, so each row
    // states its own absolute time.
    return mdnsReply(datagram, port, start_ + at, pace_, t_.agent);
  }

  test::TestAgent t_;
  // Declared after t_, so t_ and its clock are already constructed when this initialiser reads the
  // clock. Moving it above t_ would break that.
  const SteadyTime start_ = t_.clock.steadyNow();
  MdnsMulticastPace pace_;
};

// One pace across the rows, in order: a multicast answer at most once a
// second; a unicast question, or a query from a port other than 5353, is
// answered to the querier at any time and does not hold the next multicast
// back.
TEST_F(MdnsReplyTest, MulticastAtMostOnceASecondUnicastWhenAsked) {
  enum class Want { nothing, group, querier, legacy };
  struct Row {
    const char* what;
    std::chrono::nanoseconds at;
    const std::vector<uint8_t>& datagram;
    Want want;
    uint16_t port = 5353;
  };
  // Group answers go out at 0 s, 1 s, 2.5 s, 3.5 s and 4.5 s, each at least a second after the one
  // before; at 1 s − 1 ns the query is one nanosecond short and gets nothing. The unicast answer
  // at 2.6 s and the legacy ones at 3.6 s do not restart the second, which is why the queries at
  // 3.5 s and 4.5 s are still answered.
  const Row rows[] = {
      {"the first query", 0s, kMulticastQuery, Want::group},
      {"again at once", 0s, kMulticastQuery, Want::nothing},
      {"half a second on", 500ms, kMulticastQuery, Want::nothing},
      {"a unicast question within the second", 500ms, kUnicastQuery, Want::querier},
      {"another unicast question at once", 500ms, kUnicastQuery, Want::querier},
      {"a nanosecond short of a second", 1s - 1ns, kMulticastQuery, Want::nothing},
      {"a second after the first answer", 1s, kMulticastQuery, Want::group},
      {"a query for another service", 2500ms, kOtherQuery, Want::nothing},
      {"after the other service's query", 2500ms, kMulticastQuery, Want::group},
      {"a unicast question after the multicast answer", 2600ms, kUnicastQuery, Want::querier},
      {"a second after the last multicast answer, not the unicast one", 3500ms, kMulticastQuery, Want::group},
      {"a legacy querier within the second", 3600ms, kLegacyQuery, Want::legacy, 40000},
      {"a legacy querier's unicast question", 3600ms, kUnicastQuery, Want::legacy, 40001},
      {"a legacy querier asking for another service", 3600ms, kOtherQuery, Want::nothing, 40000},
      {"after the legacy queriers", 4500ms, kMulticastQuery, Want::group},
  };
  const std::optional<std::vector<uint8_t>> answer = mdnsAnswer(t_.agent);
  ASSERT_TRUE(answer.has_value());
  const LegacyQuery legacyQuery{0xBEEF, wire("07 '_brimol' 04 '_tcp' 05 'local' 00 000C 0001")};
  // A unicast question from a port other than 5353 is expected back with ID 0. Its question's
  // class has the top bit clear, although kUnicastQuery set it.
  const LegacyQuery legacyUnicast{0, wire("07 '_brimol' 04 '_tcp' 05 'local' 00 000C 0001")};
  for (const Row& row : rows) {
    const std::optional<MdnsReply> got = reply(row.datagram, row.at, row.port);
    switch (row.want) {
      case Want::nothing:
        EXPECT_FALSE(got.has_value()) << row.what;
        break;
      case Want::group:
      case Want::querier:
        ASSERT_TRUE(got.has_value()) << row.what;
        EXPECT_EQ(got->message, *answer) << row.what;
        EXPECT_EQ(got->destination, row.want == Want::group ? MdnsDestination::group : MdnsDestination::querier)
            << row.what;
        break;
      case Want::legacy:
        ASSERT_TRUE(got.has_value()) << row.what;
        EXPECT_EQ(got->message, mdnsAnswer(t_.agent, row.datagram == kLegacyQuery ? &legacyQuery : &legacyUnicast))
            << row.what;
        EXPECT_EQ(got->destination, MdnsDestination::querier) << row.what;
        break;
    }
  }
}

// The flood that was measured: 5,000 queries in 5 s, one a millisecond,
// make 5 multicast answers, not 5,000.
TEST_F(MdnsReplyTest, AFloodOfQueriesGetsOneMulticastAnswerASecond) {
  int multicast = 0;
  for (int i = 0; i < 5000; ++i) {
    // Queries come at 0, 1, 2, … 4999 ms. The pace lets through only those at 0, 1000, 2000, 3000
    // and 4000 ms.
    if (auto got = reply(kMulticastQuery, i * 1ms)) {
      EXPECT_EQ(got->destination, MdnsDestination::group);
      ++multicast;
    }
  }
  EXPECT_EQ(multicast, 5);
}

TEST_F(MdnsReplyTest, NothingToAnswerWithSendsNothing) {
  // With the fingerprint emptied, no reply is expected for either query. The unicast one shows
  // that the silence does not come from the pace, which lets unicast questions through at any
  // time.
  t_.agent.setFingerprint("");
  EXPECT_FALSE(reply(kMulticastQuery, 0s).has_value());
  EXPECT_FALSE(reply(kUnicastQuery, 0s).has_value());
}

}  // namespace
}  // namespace brimol
