#include "speed/speed_loop.h"

#include <limits>
#include <mutex>
#include <shared_mutex>

#include "platform/log.h"

namespace brimol {

namespace {

// The schedule's interval. Hours too many for a nanosecond count (hundreds
// of years) saturate instead of wrapping around to a short interval.
std::chrono::nanoseconds testEvery(Config& cfg) {
  int hours;
  {
    std::lock_guard lock(cfg.mu);
    hours = cfg.Rules.SpeedTestHours;
  }
  if (hours <= 0) hours = kDefaultSpeedTestHours;
  using std::chrono::nanoseconds;
  constexpr int64_t kMaxHours = nanoseconds::max().count() / (3600LL * 1'000'000'000LL);
  if (hours > kMaxHours) return nanoseconds::max();
  return std::chrono::hours(hours);
}

// The zero instant when nothing is stored, which is always long enough ago.
Instant newestResultAt(const State& st) {
  std::shared_lock lock(st.mu);
  if (!st.Speed || st.Speed->empty()) return Instant();
  return st.Speed->back().At;
}

void store(State& st, const SpeedResult& result) {
  std::unique_lock lock(st.mu);
  if (!st.Speed) st.Speed.emplace();
  st.Speed->push_back(result);
  if (st.Speed->size() > kMaxSpeedResults) st.Speed->erase(st.Speed->begin());
}

}  // namespace

void speedLoop(std::stop_token stop, Agent& agent, const Clock& clock,
               const SpeedTestFunction& runTest) {
  if (!clock.sleepFor(kSpeedFirstLook, stop)) return;
  do {
    const std::chrono::nanoseconds every = testEvery(agent.cfg);
    if (clock.now().since(newestResultAt(agent.st)) >= every) {
      const Result<SpeedResult> result = runTest();
      if (result) {
        store(agent.st, *result);
        logf("speed: {:.0f} down / {:.0f} up Mbps", result->Down, result->Up);
      }
    }
  } while (clock.sleepFor(kSpeedLookEvery, stop));
}

}  // namespace brimol
