#include "speed/speed_loop.h"

#include "common/saturated_duration.h"
#include "platform/log.h"
#include "platform/run_every.h"

namespace brimol {

namespace {

// The schedule's interval. Hours too many for a nanosecond count (hundreds
// of years) saturate instead of wrapping around to a short interval.
std::chrono::nanoseconds testEvery(const Config& cfg) {
  int hours = cfg.rules().SpeedTestHours;
  if (hours <= 0) hours = kDefaultSpeedTestHours;
  return saturatedNanoseconds(std::chrono::hours(hours));
}

}  // namespace

void speedLoop(std::stop_token stop, Agent& agent, const Clock& clock,
               const SpeedTestFunction& runTest) {
  if (!clock.sleepFor(kSpeedFirstLook, stop)) return;
  runEvery(clock, stop, kSpeedLookEvery, [&] {
    if (clock.now().since(agent.st.newestSpeedResultAt()) < testEvery(agent.cfg)) return;
    const Result<SpeedResult> result = runTest();
    if (!result) return;
    agent.st.addSpeedResult(*result);
    logf("speed: {:.0f} down / {:.0f} up Mbps", result->Down, result->Up);
  });
}

}  // namespace brimol
