// The agent's mDNS responder: how the phone app finds agents on its
// network without being told an address.
#pragma once

#include <stop_token>

#include "platform/clock.h"

namespace brimol {

class Agent;

// Listens on UDP 0.0.0.0:5353 (shared with any other responder on this
// computer, avahi-daemon for one) in the group 224.0.0.251, and answers
// queries that ask for the agent as mdnsReply (mdns_reply.h) decides, on
// `clock`'s steady time: with mdnsAnswer(agent), built afresh for each, as
// one datagram to 224.0.0.251:5353 at most once a second, or to the
// querier's address and port when it asks for a unicast answer or asks
// from a port other than 5353 (a legacy querier, which gets the legacy
// form of the answer); it does not hear its own answers. Announces the same answer unasked about 2, 6
// and 12 s after it starts, unless it was multicast in the second before. Sends nothing while
// mdnsAnswer has nothing; a failed send is let go.
// Returns when `stop` is requested (at once, whatever it is waiting for) or
// when a receive fails, which it logs as "mdns: receive: <error>". When the socket can't be opened, bound or joined to
// the group it logs "mdns: <error> (the app can still pair by IP)" and
// returns at once.
void runMdnsResponder(std::stop_token stop, const Agent& agent, const Clock& clock);

}  // namespace brimol
