/*
 * Saves heartbeats through Config and, at start, turns a last beat older than kPowerCutThreshold
 * into one warning event that gives the downtime in whole minutes and the local time of that beat.
 */
#include "monitor/power_cut.h"

#include <cmath>

#include <fmt/core.h>

#include "common/day_month_time.h"
#include "common/duration_text.h"

namespace brimol {

void heartbeat(Config& cfg, const Clock& clock) { (void)cfg.beat(clock.now()); }

void detectPowerCut(Agent& agent, const Clock& clock) {
  const Instant lastBeat = agent.config().lastBeat();
  if (lastBeat.isZero()) return;
  const auto elapsed = clock.now().since(lastBeat);
  if (elapsed <= kPowerCutThreshold) return;
  // This rounds the elapsed time to the nearest minute. For example, 629 s is 10.48 min and gives
  // 10, while 630 s is exactly 10.5 and llround rounds it away from zero to 11.
  const auto minutes = std::llround(std::chrono::duration<double, std::ratio<60>>(elapsed).count());
  agent.emit("info", "Power cut or agent was off",
             fmt::format("Down for {}, since {}", durationText(std::chrono::minutes(minutes)),
                         dayMonthTime(clock.toLocal(lastBeat))),
             "warn");
}

}  // namespace brimol
