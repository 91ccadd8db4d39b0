// What the responder sends for a received datagram, and where: the rules of
// RFC 6762 that keep a flood of queries from becoming a flood of answers to
// the whole network.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/clock.h"

namespace brimol {

class Agent;

// The pace of multicast answers: the agent's records are multicast at most
// once a second (RFC 6762 section 6), whether as an answer or an
// announcement. Queries that arrive within that second are not answered:
// the one multicast answer has reached every querier on the link.
// Not thread-safe; the responder's one loop owns it.
class MdnsMulticastPace {
 public:
  // Whether the records may be multicast at steady time `now`: true when
  // none were in the second before (one exactly a second old no longer
  // holds them back), and then `now` counts as the last multicast.
  bool take(SteadyTime now);

 private:
  std::optional<SteadyTime> last_;
};

// Where an answer goes.
enum class MdnsDestination {
  group,    // 224.0.0.251:5353
  querier,  // the address and port the query came from
};

struct MdnsReply {
  std::vector<uint8_t> message;
  MdnsDestination destination = MdnsDestination::group;
};

// The reply to `datagram`, received from port `sourcePort` at steady time
// `now`: none unless it asks for the agent (see mdns_query.h) and
// mdnsAnswer(agent) has an answer. A legacy querier (any source port but
// 5353) gets the legacy answer (mdns_answer.h) to itself; a query whose
// questions for the agent all ask for a unicast answer gets the answer to
// the querier; neither waits for the pace. Any other query gets the
// multicast answer when `pace` allows it at `now`, else none.
std::optional<MdnsReply> mdnsReply(std::span<const uint8_t> datagram, uint16_t sourcePort, SteadyTime now,
                                   MdnsMulticastPace& pace, const Agent& agent);

}  // namespace brimol
