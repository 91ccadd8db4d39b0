// The log of wrong pairing codes: who is guessing, once a minute, without a
// line for every guess.
#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include "api/pairing_state.h"
#include "platform/clock.h"

namespace brimol {

// Logs "pairing: N wrong codes from <address>" for each address that sent
// wrong codes since the last report (PairingState::takeWrongCodes), in
// address order; nothing when none did. A peer address is an address's
// text, so it is logged as it is.
void logWrongPairCodes(PairingState& pairing);

// Called with the current code after a report when the code is no longer
// the one of the previous report (or of the start): a pairing used it, or
// wrong codes used it up.
using PairCodeChanged = std::function<void(const std::string& code)>;

// Reports every kPairAttemptWindow on `clock`'s steady time until `stop`
// is requested, and once more then, so that the last minute before a stop
// is reported too; after each report in the minute, tells `codeChanged`
// (when set) of a new code, so that the console shows no code that no
// longer pairs for longer than that.
void runPairingReport(std::stop_token stop, PairingState& pairing, const Clock& clock,
                      const PairCodeChanged& codeChanged);

}  // namespace brimol
