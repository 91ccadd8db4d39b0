// One speed test against the service named by BRIMOL_SPEEDTEST_URL, with
// the real durations, printed as key=value lines for speed_accuracy_bench.sh
// (which runs it inside a network namespace of its own, across a shaped link
// to its own service). Exit status 1 when the service was not reachable.
#include <cstdio>

#include <fmt/core.h>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/outside_addresses.h"
#include "speed/speed_client.h"

int main() {
  using namespace brimol;
  RealEnvironment env;
  SpeedSettings settings;
  settings.baseUrl = OutsideAddresses::fromEnvironment(env).speedTestUrl;
  SystemClock clock;
  const auto result = runSpeedTest(settings, clock);
  if (!result) {
    fmt::print(stderr, "speed test against {}: {}\n", settings.baseUrl, result.error().message());
    return 1;
  }
  fmt::print("ping_ms={:.3f}\njitter_ms={:.3f}\ndown_mbps={:.2f}\nup_mbps={:.2f}\nisp={}\nserver={}\n", result->ping,
             result->jitter, result->down, result->up, result->isp, result->server);
  return 0;
}
