// How one speed test talks to the speed-test service and how long its parts
// last. The defaults are those of the real measurement; tests shorten the
// durations so that they need not wait sixteen seconds.
#pragma once

#include <chrono>
#include <string>

namespace brimol {

struct SpeedSettings {
  // scheme://host[:port] of the service (OutsideAddresses::speedTestUrl),
  // "https" or "http". Latency probes connect to this host and port.
  std::string baseUrl;

  // Each direction's transfer; its first quarter is the warm-up.
  std::chrono::nanoseconds transferDuration = std::chrono::seconds(8);
  // Bounds one request: connection, headers and body together.
  std::chrono::milliseconds requestTimeout = std::chrono::seconds(30);
  // Bounds one latency probe's connection.
  std::chrono::milliseconds probeTimeout = std::chrono::seconds(3);
  // After each successful latency probe.
  std::chrono::milliseconds probePause = std::chrono::milliseconds(50);
  // After a download request that got no answer, before the next one.
  std::chrono::milliseconds downloadRetryPause = std::chrono::milliseconds(200);
};

}  // namespace brimol
