#include "api/pairing_report.h"

#include "platform/log.h"
#include "platform/run_every.h"

namespace brimol {

void logWrongPairCodes(PairingState& pairing) {
  for (const WrongPairCodes& wrong : pairing.takeWrongCodes()) {
    logf("pairing: {} wrong codes from {}", wrong.count, wrong.address);
  }
}

void runPairingReport(std::stop_token stop, PairingState& pairing, const Clock& clock) {
  runEvery(clock, stop, kPairAttemptWindow, [&pairing] { logWrongPairCodes(pairing); });
  logWrongPairCodes(pairing);
}

}  // namespace brimol
