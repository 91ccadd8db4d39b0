#include "mdns/mdns_reply.h"

#include <chrono>

#include "mdns/mdns_answer.h"
#include "mdns/mdns_query.h"

namespace brimol {

namespace {

// RFC 6762 section 6: a record is not multicast again until a second has
// passed since it last was.
constexpr std::chrono::seconds kMulticastGap{1};

// Fully fledged mDNS queriers ask from the mDNS port; a query from any
// other port is a legacy querier's (RFC 6762 section 6.7).
constexpr uint16_t kMdnsQuerierPort = 5353;

}  // namespace

bool MdnsMulticastPace::take(SteadyTime now) {
  if (last_ && now - *last_ < kMulticastGap) return false;
  last_ = now;
  return true;
}

std::optional<MdnsReply> mdnsReply(std::span<const uint8_t> datagram, uint16_t sourcePort, SteadyTime now,
                                   MdnsMulticastPace& pace, const Agent& agent) {
  const std::optional<AgentQuery> query = readAgentQuery(datagram);
  if (!query) return std::nullopt;
  if (sourcePort != kMdnsQuerierPort) {
    const LegacyQuery legacy{query->id, query->question};
    std::optional<std::vector<uint8_t>> answer = mdnsAnswer(agent, &legacy);
    if (!answer) return std::nullopt;
    return MdnsReply{std::move(*answer), MdnsDestination::querier};
  }
  // The pace is taken before the answer is built, so that a flood of
  // queries costs the reading of each and no more.
  if (!query->unicastAsked && !pace.take(now)) return std::nullopt;
  std::optional<std::vector<uint8_t>> answer = mdnsAnswer(agent);
  if (!answer) return std::nullopt;
  return MdnsReply{std::move(*answer), query->unicastAsked ? MdnsDestination::querier : MdnsDestination::group};
}

}  // namespace brimol
