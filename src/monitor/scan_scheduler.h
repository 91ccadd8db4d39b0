// When the device scan runs: 3 s after the start, then `scanEveryMinutes`
// after the end of each scan, and at once on a request.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "common/run_requests.h"
#include "platform/clock.h"

namespace brimol {

constexpr std::chrono::seconds kFirstScanDelay{3};

// Runs `scan` on this task on that schedule until `stop`. The timer runs on
// the steady clock; the period, `scanEveryMinutes`, is saturated when it is
// too large for the clock, and a zero or negative one scans again at once.
// A request that arrives while a scan runs waits in `requests` and makes
// one more scan right after it. The stop is seen between scans only; a
// running scan is not interrupted.
void scanOnSchedule(std::stop_token stop, RunRequests& requests, int scanEveryMinutes, const Clock& clock,
                    const std::function<void()>& scan);

}  // namespace brimol
