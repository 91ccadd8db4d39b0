#include "monitor/scan_scheduler.h"

#include "common/saturated_duration.h"

namespace brimol {

void scanOnSchedule(std::stop_token stop, Agent& agent, const Clock& clock,
                    const std::function<void()>& scan) {
  SteadyTime scanAt = steadyAfter(clock.steadyNow(), kFirstScanDelay);
  while (!stop.stop_requested()) {
    {
      // Wake for whichever comes first: a scan request, the timer, the stop.
      std::stop_source wake;
      std::stop_callback onStop(stop, [&] { wake.request_stop(); });
      std::stop_callback onRequest(agent.scanNow.bell(), [&] { wake.request_stop(); });
      clock.sleepUntil(scanAt, wake.get_token());
    }
    if (stop.stop_requested()) break;
    const bool requested = agent.scanNow.take();
    if (!requested && clock.steadyNow() < scanAt) continue;
    scan();
    // ScanMin never changes once loaded, so it is read without the lock.
    const auto period = saturatedNanoseconds(std::chrono::minutes(agent.cfg.ScanMin));
    scanAt = steadyAfter(clock.steadyNow(), period);
  }
}

}  // namespace brimol
