// The pairing banner on the console: the QR code a phone scans, the codes a
// person compares, and where the agent can be reached. The running agent
// prints it once at start; the pair command prints it again from the
// running agent's loopback endpoint.
#pragma once

#include <ostream>

#include "api/pair_payload.h"
#include "app/command_line.h"
#include "app/local_pair.h"

namespace brimol {

// The running agent's banner, from its own facts: the title with the
// platform, the QR code of pairPayload, the pairing code in its display
// form, the first 16 characters of the fingerprint in upper case, the
// addresses with the API port, and the dashboard's address (the API port
// plus one).
void printPair(const PairingFacts& facts, std::ostream& out);

// The pair command's banner, from what the running agent answered: no
// platform in the title, the texts as received, no dashboard line.
void printLocalPair(const LocalPair& pair, std::ostream& out);

// The pair command: asks the agent on the configured port (7621 when the
// configuration can't be read or names none) and prints its banner; when
// no agent answers, says so and returns 1.
int showPair(Console& console);

}  // namespace brimol
