#include "platform/clock.h"

#include <condition_variable>
#include <mutex>

#include "platform/local_zone.h"

namespace brimol {

namespace {

// The longest single wait handed to the standard library, whose own
// arithmetic on "now + wait" would overflow near the end of the range. A
// longer wait is cut into such pieces.
constexpr auto kLongestWaitPiece = std::chrono::hours(24 * 365);

}  // namespace

SteadyTime steadyAfter(SteadyTime t, std::chrono::nanoseconds d) {
  if (d > std::chrono::nanoseconds::zero() && t > SteadyTime::max() - d) return SteadyTime::max();
  if (d < std::chrono::nanoseconds::zero() && t < SteadyTime::min() - d) return SteadyTime::min();
  return t + d;
}

Instant SystemClock::now() const {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return toLocal(Instant::fromUnixNanos(nanos));
}

Instant SystemClock::toLocal(const Instant& t) const { return t.inZone(localOffsetSeconds(t.unixSeconds())); }

bool SystemClock::sleepUntil(SteadyTime deadline, std::stop_token stop) const {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  for (;;) {
    if (stop.stop_requested()) return false;
    const SteadyTime now = steadyNow();
    if (now >= deadline) return true;
    const auto left = std::min<std::chrono::nanoseconds>(deadline - now, kLongestWaitPiece);
    cv.wait_for(lock, stop, left, [] { return false; });
  }
}

}  // namespace brimol
