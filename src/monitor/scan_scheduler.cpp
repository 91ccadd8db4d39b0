/*
 * Runs the scan loop on the steady clock: it waits until the deadline or a request, scans, then
 * sets the next deadline one period after that scan ended.
 */
#include "monitor/scan_scheduler.h"

#include "common/saturated_duration.h"
#include "platform/run_every.h"

namespace brimol {

void scanOnSchedule(std::stop_token stop, RunRequests& requests, int scanEveryMinutes, const Clock& clock,
                    const std::function<void()>& scan) {
  const auto period = saturatedNanoseconds(std::chrono::minutes(scanEveryMinutes));
  SteadyTime scanAt = steadyAfter(clock.steadyNow(), kFirstScanDelay);
  while (!stop.stop_requested()) {
    if (!sleepUntilOrRequest(clock, scanAt, stop, requests)) break;
    const bool requested = requests.take();
    // A wake that brings no request and comes before the deadline keeps the old deadline and waits
    // again.
    if (!requested && clock.steadyNow() < scanAt) continue;
    scan();
    scanAt = steadyAfter(clock.steadyNow(), period);
  }
}

}  // namespace brimol
