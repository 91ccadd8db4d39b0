// The agent's mDNS responder: how the phone app finds agents on its
// network without being told an address.
#pragma once

#include <stop_token>

namespace brimol {

class Agent;

// Listens on UDP 0.0.0.0:5353 (shared with any other responder on this
// computer, avahi-daemon for one) in the group 224.0.0.251, and answers
// every query that asks for the agent (see mdns_query.h) with
// mdnsAnswer(agent), built afresh for each, sent to 224.0.0.251:5353 as one
// datagram; it does not hear its own answers. Announces the same answer
// unasked about 2, 6 and 12 s after it starts. Sends nothing while
// mdnsAnswer has nothing; a failed send is let go.
// Returns when `stop` is requested (at once, whatever it is waiting for) or
// when a receive fails, which it logs as "mdns: receive: <error>". When the socket can't be opened, bound or joined to
// the group it logs "mdns: <error> (the app can still pair by IP)" and
// returns at once.
void runMdnsResponder(std::stop_token stop, const Agent& agent);

}  // namespace brimol
