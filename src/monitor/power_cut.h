// The heartbeat and the power-cut detection built on it: the agent writes
// the time to config.json every minute, so that at the next start a beat
// long past tells that the computer was off or the agent stopped.
#pragma once

#include <chrono>

#include "agent/agent.h"
#include "platform/clock.h"

namespace brimol {

constexpr std::chrono::seconds kHeartbeatPeriod{60};
// A restart within this of the last beat (an update, a quick reboot) is no news.
constexpr std::chrono::seconds kPowerCutThreshold{180};

// Writes the current local time to `lastBeat` in config.json; a failed save
// is tried again at the next beat.
void heartbeat(Config& cfg, const Clock& clock);

// Raises "Power cut or agent was off" when the last heartbeat is more than
// kPowerCutThreshold old: "Down for <minutes as duration text>, since <day
// month hh:mm of the last beat, local time>". Nothing when the agent never
// beat. REQUIRES: called before the first heartbeat of this run.
void detectPowerCut(Agent& agent, const Clock& clock);

}  // namespace brimol
