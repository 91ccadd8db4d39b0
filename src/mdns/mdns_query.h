// Which received mDNS messages the agent answers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brimol {

class Agent;

// Whether `datagram` is a query that asks for the agent: a message of at
// least 12 bytes whose response flag (the top bit of byte 2) is clear, with
// a question (among the first of the count in bytes 4-5 that lie inside
// the datagram) for "_brimol._tcp.local." or
// "_services._dns-sd._udp.local.", in any letter case. The question's type
// and class are not looked at. Questions for anything else, the agent's own
// host name included, are not answered.
bool asksForAgent(std::span<const uint8_t> datagram);

// What the responder sends for `datagram`: mdnsAnswer(agent) when it asks
// for the agent, else nothing.
std::optional<std::vector<uint8_t>> mdnsReply(std::span<const uint8_t> datagram, const Agent& agent);

}  // namespace brimol
