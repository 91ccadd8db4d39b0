// A Clock for tests that moves only when the test moves it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <map>
#include <stop_token>

#include "platform/clock.h"

namespace brimol {

// advance() moves the wall clock and the steady clock together, as real time
// does; set() steps the wall clock alone, as a correction of the system
// clock does. Sleepers wake when the steady clock reaches their deadline, or
// on a stop. Its local zone is the fixed offset of the start instant.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Instant start) : now_(start), offset_(start.offsetSeconds()) {}

  Instant now() const override;
  Instant toLocal(const Instant& t) const override { return t.inZone(offset_); }
  SteadyTime steadyNow() const override;
  bool sleepUntil(SteadyTime deadline, std::stop_token stop) const override;

  void advance(std::chrono::nanoseconds d);
  void set(Instant t);

  // Blocks until `n` callers are waiting in sleepUntil for a deadline still
  // ahead, so that a test moves the time only once the code under test has
  // started to wait. A sleeper whose deadline has passed, or whose stop
  // has been requested, no longer counts, even before its thread has run.
  void awaitSleepers(int n) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any changed_;
  Instant now_;
  // Starts a day on, so that code subtracting a period from it stays apart
  // from the zero point.
  SteadyTime steady_ = SteadyTime() + std::chrono::hours(24);
  const int32_t offset_;
  // Of the callers inside sleepUntil, each with its stop token.
  mutable std::multimap<SteadyTime, std::stop_token> deadlines_;
};

}  // namespace brimol
