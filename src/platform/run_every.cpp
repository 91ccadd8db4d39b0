#include "platform/run_every.h"

namespace brimol {

void runEvery(const Clock& clock, std::stop_token stop, std::chrono::nanoseconds period,
              const std::function<void()>& task) {
  if (stop.stop_requested()) return;
  task();
  SteadyTime next = steadyAfter(clock.steadyNow(), period);
  while (clock.sleepUntil(next, stop)) {
    task();
    next = steadyAfter(next, period);
    const SteadyTime now = clock.steadyNow();
    // Ticks that fell while the task ran collapse into one, due at once.
    if (next <= now) next = steadyAfter(next, ((now - next) / period) * period);
  }
}

}  // namespace brimol
