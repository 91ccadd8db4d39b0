#include "platform/run_every.h"

namespace brimol {

bool sleepUntilOrRequest(const Clock& clock, SteadyTime deadline, std::stop_token stop, RunRequests& requests) {
  std::stop_source wake;
  std::stop_callback onStop(stop, [&] { wake.request_stop(); });
  std::stop_callback onRequest(requests.bell(), [&] { wake.request_stop(); });
  clock.sleepUntil(deadline, wake.get_token());
  return !stop.stop_requested();
}

void runEvery(const Clock& clock, std::stop_token stop, std::chrono::nanoseconds period,
              const std::function<void()>& task, RunRequests* requests) {
  if (stop.stop_requested()) return;
  if (requests != nullptr) requests->take();  // this first run serves it
  task();
  SteadyTime next = steadyAfter(clock.steadyNow(), period);
  auto await = [&] {
    return requests != nullptr ? sleepUntilOrRequest(clock, next, stop, *requests) : clock.sleepUntil(next, stop);
  };
  while (await()) {
    const bool requested = requests != nullptr && requests->take();
    const bool due = clock.steadyNow() >= next;
    if (!requested && !due) continue;
    task();
    // A requested run between ticks leaves the rhythm as it was.
    if (!due) continue;
    next = steadyAfter(next, period);
    const SteadyTime now = clock.steadyNow();
    // Ticks that fell while the task ran collapse into one, due at once.
    if (next <= now) next = steadyAfter(next, ((now - next) / period) * period);
  }
}

}  // namespace brimol
