// The log of wrong pairing codes: who is guessing, once a minute, without a
// line for every guess.
#pragma once

#include <stop_token>

#include "api/pairing_state.h"
#include "platform/clock.h"

namespace brimol {

// Logs "pairing: N wrong codes from <address>" for each address that sent
// wrong codes since the last report (PairingState::takeWrongCodes), in
// address order; nothing when none did. A peer address is an address's
// text, so it is logged as it is.
void logWrongPairCodes(PairingState& pairing);

// Reports every kPairAttemptWindow on `clock`'s steady time until `stop`
// is requested, and once more then, so that the last minute before a stop
// is reported too.
void runPairingReport(std::stop_token stop, PairingState& pairing, const Clock& clock);

}  // namespace brimol
