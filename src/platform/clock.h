// Time as a seam. Two clocks in one: the wall clock with the local zone
// offset, for what is stored and shown, and a steady clock that only moves
// forward at the rate of real time, for every period, deadline and time-out,
// so that a step of the system clock (NTP, a manual correction) neither
// stalls nor hurries the agent's work. Waits end early on a stop signal: one
// std::stop_source shared by every task of the running agent.
#pragma once

#include <chrono>
#include <stop_token>

#include "common/instant.h"

namespace brimol {

// A point on the steady clock. Only differences between two of them mean
// anything.
using SteadyTime = std::chrono::steady_clock::time_point;

// `t` moved on by `d`, or the last representable point when that lies beyond
// it: a period of centuries stays in the future instead of wrapping around.
SteadyTime steadyAfter(SteadyTime t, std::chrono::nanoseconds d);

class Clock {
 public:
  virtual ~Clock() = default;

  // Now on the wall clock, in the local zone.
  virtual Instant now() const = 0;

  // The same instant seen in the local zone (daylight saving as it was then).
  virtual Instant toLocal(const Instant& t) const = 0;

  // Now on the steady clock.
  virtual SteadyTime steadyNow() const = 0;

  // Waits until the steady clock reaches `deadline` (no wait when it has), or
  // until `stop` is requested. Returns true when the deadline was reached,
  // false on a stop.
  virtual bool sleepUntil(SteadyTime deadline, std::stop_token stop) const = 0;

  // Waits `d` on the steady clock (no wait when it is zero or negative), or
  // until `stop` is requested. Returns true when the whole time passed,
  // false on a stop.
  virtual bool sleepFor(std::chrono::nanoseconds d, std::stop_token stop) const {
    return sleepUntil(steadyAfter(steadyNow(), d), std::move(stop));
  }
};

class SystemClock final : public Clock {
 public:
  Instant now() const override;
  Instant toLocal(const Instant& t) const override;
  SteadyTime steadyNow() const override { return std::chrono::steady_clock::now(); }
  bool sleepUntil(SteadyTime deadline, std::stop_token stop) const override;
};

}  // namespace brimol
