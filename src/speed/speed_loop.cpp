#include "speed/speed_loop.h"

#include "common/saturated_duration.h"
#include "platform/log.h"
#include "platform/run_every.h"

namespace brimol {

namespace {

// The schedule's interval. Hours too many for a nanosecond count (hundreds
// of years) saturate instead of wrapping around to a short interval.
std::chrono::nanoseconds testEvery(const Config& cfg) {
  int hours = cfg.rules().speedTestHours;
  if (hours <= 0) hours = kDefaultSpeedTestHours;
  return saturatedNanoseconds(std::chrono::hours(hours));
}

}  // namespace

void speedLoop(std::stop_token stop, Agent& agent, const Clock& clock, SpeedTestRequests& requests,
               const SpeedTestFunction& runTest) {
  SteadyTime lookAt = steadyAfter(clock.steadyNow(), kSpeedFirstLook);
  while (sleepUntilOrRequest(clock, lookAt, stop, requests.bell())) {
    const bool asked = requests.bell().take();
    const SteadyTime now = clock.steadyNow();
    const bool look = now >= lookAt;
    if (look) {
      lookAt = steadyAfter(lookAt, kSpeedLookEvery);
      // Looks that fell while a test ran collapse into one, due at once.
      if (lookAt <= now) lookAt = steadyAfter(lookAt, ((now - lookAt) / kSpeedLookEvery) * kSpeedLookEvery);
    }
    const bool due = look && clock.now().since(agent.state().newestSpeedResultAt()) >= testEvery(agent.config());
    if (!asked && !due) continue;
    const Result<SpeedResult> result = runTest();
    if (result) {
      agent.state().addSpeedResult(*result);
      logf("speed: {:.0f} down / {:.0f} up Mbps", result->down, result->up);
    }
    for (const SpeedTestRequests::Answer& answer : requests.take()) answer(result);
  }
  const Result<SpeedResult> stopping = Error("the agent is stopping");
  for (const SpeedTestRequests::Answer& answer : requests.take()) answer(stopping);
}

}  // namespace brimol
