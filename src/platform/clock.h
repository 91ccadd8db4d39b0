// Time as a seam: the wall clock with the local zone offset, and waits that
// the stop signal cuts short. The stop signal is one std::stop_source shared
// by every task of the running agent; tasks watch its std::stop_token.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "common/instant.h"

namespace brimol {

class Clock {
 public:
  virtual ~Clock() = default;

  // Now, in the local zone.
  virtual Instant now() const = 0;

  // Waits `d` (no wait when it is zero or negative), or until `stop` is
  // requested. Returns true when the whole time passed, false on a stop.
  virtual bool sleepFor(std::chrono::nanoseconds d, std::stop_token stop) const = 0;
};

class SystemClock final : public Clock {
 public:
  Instant now() const override;
  bool sleepFor(std::chrono::nanoseconds d, std::stop_token stop) const override;
};

// A clock that moves only when a test moves it. Sleepers wake when advance()
// carries the time past their deadline, or on a stop.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Instant start) : now_(start) {}

  Instant now() const override;
  bool sleepFor(std::chrono::nanoseconds d, std::stop_token stop) const override;

  void advance(std::chrono::nanoseconds d);
  void set(Instant t);

  // Blocks until `n` callers are inside sleepFor, so that a test advances
  // the time only once the code under test has started to wait.
  void awaitSleepers(int n) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any changed_;
  Instant now_;
  mutable int sleepers_ = 0;
};

}  // namespace brimol
