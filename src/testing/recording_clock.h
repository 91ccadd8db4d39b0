// A Clock for tests that passes every call to another clock and records the
// waits asked of it, so that a test can check what the code under test
// waited for and step a ManualClock only once that code has begun its
// k-th wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace brimol {

class RecordingClock final : public Clock {
 public:
  explicit RecordingClock(const Clock& inner) : inner_(inner) {}

  Instant now() const override { return inner_.now(); }
  Instant toLocal(const Instant& t) const override { return inner_.toLocal(t); }

  SteadyTime steadyNow() const override { return inner_.steadyNow(); }

  bool sleepUntil(SteadyTime deadline, std::stop_token stop) const override {
    record(deadline - inner_.steadyNow());
    return inner_.sleepUntil(deadline, stop);
  }

  bool sleepFor(std::chrono::nanoseconds d, std::stop_token stop) const override {
    record(d);
    return inner_.sleepFor(d, stop);
  }

  // How long each wait begun so far was to last, in the order begun.
  std::vector<std::chrono::nanoseconds> sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

  // Blocks until `n` waits in all have begun. With a ManualClock inside,
  // follow it with awaitSleepers() before advancing the time: a wait is
  // recorded here just before the inner clock registers it.
  void awaitSleepCalls(size_t n) const {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return sleeps_.size() >= n; });
  }

 private:
  void record(std::chrono::nanoseconds d) const {
    std::lock_guard lock(mu_);
    sleeps_.push_back(d);
    changed_.notify_all();
  }

  const Clock& inner_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  mutable std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace brimol
