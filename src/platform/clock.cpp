#include "platform/clock.h"

#include "platform/local_zone.h"

namespace brimol {

Instant SystemClock::now() const {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  return toLocal(Instant::fromUnixNanos(nanos));
}

Instant SystemClock::toLocal(const Instant& t) const {
  return t.inZone(localOffsetSeconds(t.unixSeconds()));
}

bool SystemClock::sleepFor(std::chrono::nanoseconds d, std::stop_token stop) const {
  if (stop.stop_requested()) return false;
  if (d <= std::chrono::nanoseconds::zero()) return true;
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // Measured on the steady clock, so that a change of the wall clock neither
  // stretches nor cuts a wait.
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

Instant ManualClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

bool ManualClock::sleepFor(std::chrono::nanoseconds d, std::stop_token stop) const {
  std::unique_lock lock(mu_);
  if (stop.stop_requested()) return false;
  const Instant deadline = now_.plus(d);
  const auto entry = deadlines_.insert(deadline);
  changed_.notify_all();
  changed_.wait(lock, stop, [&] { return now_ >= deadline; });
  deadlines_.erase(entry);
  return !stop.stop_requested();
}

void ManualClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  now_ = now_.plus(d);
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
    return std::distance(deadlines_.upper_bound(now_), deadlines_.end()) >= n;
  });
}

}  // namespace brimol
