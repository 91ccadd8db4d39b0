// Time as a seam: the wall clock with the local zone offset, and waits that
// the stop signal cuts short. The stop signal is one std::stop_source shared
// by every task of the running agent; tasks watch its std::stop_token.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>

#include "common/instant.h"

namespace brimol {

class Clock {
 public:
  virtual ~Clock() = default;

  // Now, in the local zone.
  virtual Instant now() const = 0;

  // The same instant seen in the local zone (daylight saving as it was then).
  virtual Instant toLocal(const Instant& t) const = 0;

  // Waits `d` (no wait when it is zero or negative), or until `stop` is
  // requested. Returns true when the whole time passed, false on a stop.
  virtual bool sleepFor(std::chrono::nanoseconds d, std::stop_token stop) const = 0;
};

class SystemClock final : public Clock {
 public:
  Instant now() const override;
  Instant toLocal(const Instant& t) const override;
  bool sleepFor(std::chrono::nanoseconds d, std::stop_token stop) const override;
};

// A clock that moves only when a test moves it. Sleepers wake when advance()
// carries the time past their deadline, or on a stop. Its local zone is the
// fixed offset of the start instant.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Instant start) : now_(start), offset_(start.offsetSeconds()) {}

  Instant now() const override;
  Instant toLocal(const Instant& t) const override { return t.inZone(offset_); }
  bool sleepFor(std::chrono::nanoseconds d, std::stop_token stop) const override;

  void advance(std::chrono::nanoseconds d);
  void set(Instant t);

  // Blocks until `n` callers are waiting in sleepFor for a deadline still
  // ahead, so that a test moves the time only once the code under test has
  // started to wait. A sleeper whose deadline has passed no longer counts,
  // even before its thread has run.
  void awaitSleepers(int n) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any changed_;
  Instant now_;
  const int32_t offset_;
  mutable std::multiset<Instant> deadlines_;  // of the callers inside sleepFor
};

}  // namespace brimol
