// The internet speed test: latency and jitter from ten TCP connections to the
// speed-test service, then download and upload throughput, then the network
// operator and service location that the service reports.
#pragma once

#include "agent/state.h"
#include "common/result.h"
#include "platform/clock.h"
#include "speed/speed_settings.h"

namespace brimol {

constexpr int kLatencyProbes = 10;

// Runs one whole test against settings.baseUrl: the latency probes, a
// download transfer, then an upload transfer, then GET /meta. `At` is the
// start in UTC; ISP and Server stay empty when /meta fails or does not carry
// them as strings; Loaded stays 0. The only error is "speed server not
// reachable", when no probe connected; nothing else is tried then. Safe to
// call from several threads at once: each test has its own connections and
// counters.
Result<SpeedResult> runSpeedTest(const SpeedSettings& settings, const Clock& clock);

}  // namespace brimol
