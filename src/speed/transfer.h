// One direction of a speed test: four workers move bytes for a fixed time
// and the rate is taken over what moved after the first quarter, which is
// left out as the connections' warm-up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "common/instant.h"
#include "platform/clock.h"
#include "speed/speed_settings.h"

namespace brimol {

constexpr int kTransferWorkers = 4;  // connections in parallel per direction

// Megabits (10^6 bits) per second for `moved` bytes in all of which
// `baseline` moved during the warm-up, the workers having finished `elapsed`
// after the start. The warm-up is counted as a quarter of `elapsed`, so the
// time is 0.75 × elapsed; 0 when that is not above zero.
double megabitsPerSecond(int64_t moved, int64_t baseline, std::chrono::nanoseconds elapsed);

// Moves bytes until `deadline` on the steady clock, adding each byte moved
// to `moved` (atomically: all workers share it). Returns once the deadline
// has passed and its last request has ended.
using TransferWorker = std::function<void(SteadyTime deadline, std::atomic<int64_t>& moved)>;

// Runs kTransferWorkers copies of `worker` at once, with the deadline
// `duration` after the start on the steady clock, and answers megabitsPerSecond over them. The
// baseline is the count when a quarter of `duration` has passed; when every
// worker has finished before then, it stays 0. The elapsed time is taken
// after the last worker finished, so it includes any request that was still
// ending after the deadline.
double measureTransfer(const Clock& clock, std::chrono::nanoseconds duration, const TransferWorker& worker);

// The download (`download` true) or upload rate to the service, over
// settings.transferDuration, in megabits per second. A direction in which no
// byte moved after the warm-up gives 0.
double transfer(bool download, const SpeedSettings& settings, const Clock& clock);

}  // namespace brimol
