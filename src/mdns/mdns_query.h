// Which received mDNS messages the agent answers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brimol {

// What the responder needs to know of a query that asks for the agent.
struct AgentQuery {
  uint16_t id = 0;  // the message's ID, bytes 0-1
  // Whether every question for the agent has the top bit of its class set:
  // the querier asks for a unicast answer (RFC 6762 section 5.4). One
  // question without it asks for the multicast answer, which the querier
  // hears too.
  bool unicastAsked = false;
  // The first question for the agent in wire form, as a legacy querier's
  // answer repeats it: the name it matched, uncompressed, then its type and
  // its class without the top bit.
  std::vector<uint8_t> question;
};

// The query in `datagram` when it asks for the agent: a message of at least
// 12 bytes whose response flag (the top bit of byte 2) is clear, with a
// question for "_brimol._tcp.local." or "_services._dns-sd._udp.local.", in
// any letter case, among the first of the count in bytes 4-5. The questions
// are read in order up to the first whose name or type and class run past
// the end; no more are read than the datagram can hold (each takes at least
// 5 bytes), a name is compared only as far as it matches, never beyond 255
// bytes or 20 pointers (see matchName), and the names of one datagram
// follow 256 pointers in all, so a datagram costs time in proportion to its
// size whatever its counts and pointers say. The
// question's type is not looked at. Questions for anything else, the
// agent's own host name included, are not answered.
std::optional<AgentQuery> readAgentQuery(std::span<const uint8_t> datagram);

// Whether readAgentQuery finds a query for the agent in `datagram`.
bool asksForAgent(std::span<const uint8_t> datagram);

}  // namespace brimol
