/*
 * Each minute, logs which addresses sent wrong pairing codes and tells the caller when the current
 * code has changed since the last report.
 */
#include "api/pairing_report.h"

#include "platform/log.h"
#include "platform/run_every.h"

namespace brimol {

void logWrongPairCodes(PairingState& pairing) {
  for (const WrongPairCodes& wrong : pairing.takeWrongCodes()) {
    logf("pairing: {} wrong codes from {}", wrong.count, wrong.address);
  }
}

void runPairingReport(std::stop_token stop, PairingState& pairing, const Clock& clock,
                      const PairCodeChanged& codeChanged) {
  // Starts from the code at start, so the first change is judged against it.
  std::string reported = pairing.currentCode();
  runEvery(clock, stop, kPairAttemptWindow, [&] {
    logWrongPairCodes(pairing);
    const std::string code = pairing.currentCode();
    if (code == reported) return;
    reported = code;
    if (codeChanged) codeChanged(code);
  });
  // Reports the cut-short last minute once runEvery returns on stop; a code change in it is not
  // told.
  logWrongPairCodes(pairing);
}

}  // namespace brimol
