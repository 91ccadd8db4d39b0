/*
 * Test clock whose times move only under advance and set, each notifying one condition variable
 * under one mutex; sleepUntil enters its deadline in a multimap and waits on that variable, and
 * awaitSleepers waits on it until enough entered deadlines lie ahead of the steady time.
 */
#include "testing/manual_clock.h"

namespace brimol {

Instant ManualClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

SteadyTime ManualClock::steadyNow() const {
  std::lock_guard lock(mu_);
  return steady_;
}

bool ManualClock::sleepUntil(SteadyTime deadline, std::stop_token stop) const {
  std::unique_lock lock(mu_);
  if (stop.stop_requested()) return false;
  const auto entry = deadlines_.emplace(deadline, stop);
  // Wakes awaitSleepers so that it recounts with this entry.
  changed_.notify_all();
  changed_.wait(lock, stop, [&] { return steady_ >= deadline; });
  deadlines_.erase(entry);
  return !stop.stop_requested();
}

void ManualClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  now_ = now_.plus(d);
  steady_ = steadyAfter(steady_, d);
  changed_.notify_all();
}

void ManualClock::set(Instant t) {
  std::lock_guard lock(mu_);
  now_ = t;
  changed_.notify_all();
}

void ManualClock::awaitSleepers(int n) const {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] {
    int waiting = 0;
    for (auto it = deadlines_.upper_bound(steady_); it != deadlines_.end(); ++it) {
      if (!it->second.stop_requested()) ++waiting;
    }
    return waiting >= n;
  });
}

}  // namespace brimol
