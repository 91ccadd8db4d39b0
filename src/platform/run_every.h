// The periodic runner shared by every task that works on a rhythm.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

#include "platform/clock.h"

namespace brimol {

// Runs `task` at once and then once per `period` on the steady clock,
// counted from the end of the first run, until `stop` is requested; returns
// then without running it again. Runs never overlap: a run that outlasts
// the period is followed by one more run at once, however many ticks fell
// while it lasted, and the rhythm goes on from the tick that was due.
// REQUIRES: period > 0.
void runEvery(const Clock& clock, std::stop_token stop, std::chrono::nanoseconds period,
              const std::function<void()>& task);

}  // namespace brimol
