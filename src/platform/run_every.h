// The periodic runner shared by every task that works on a rhythm.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "common/run_requests.h"
#include "platform/clock.h"

namespace brimol {

// Runs `task` at once and then once per `period` on the steady clock,
// counted from the end of the first run, until `stop` is requested; returns
// then without running it again. Runs never overlap: a run that outlasts
// the period is followed by one more run at once, however many ticks fell
// while it lasted, and the rhythm goes on from the tick that was due. With
// `requests`, a pending request is taken and makes one more run at once
// (one that arrives during a run makes one right after it), and the rhythm
// goes on as it was. REQUIRES: period > 0.
void runEvery(const Clock& clock, std::stop_token stop, std::chrono::nanoseconds period,
              const std::function<void()>& task, RunRequests* requests = nullptr);

// Waits until the steady clock reaches `deadline`, a request is pending in
// `requests` (it is not taken) or `stop` is requested; false on the stop.
bool sleepUntilOrRequest(const Clock& clock, SteadyTime deadline, std::stop_token stop, RunRequests& requests);

}  // namespace brimol
