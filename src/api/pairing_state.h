// The pairing state of the running agent: the current pairing code and the
// times of recent pairing attempts, under one lock of their own.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace brimol {

// At most this many pairing attempts are let through in any window of
// kPairAttemptWindow: with 2^30 possible codes, guessing stays hopeless.
inline constexpr size_t kMaxPairAttempts = 10;
inline constexpr std::chrono::seconds kPairAttemptWindow{60};

// Thread-safe: every operation takes the one lock for its own bookkeeping
// and takes no other lock while holding it.
// Invariants: the code is empty only before the first newPairCode, else
// kPairCodeLength characters of kPairCodeAlphabet; the attempt times are in
// order, oldest first, at most kMaxPairAttempts + 1 of them.
class PairingState {
 public:
  // Draws a new code, makes it the current one and returns it. `run` calls
  // it once before the API server starts.
  std::string newPairCode();

  // The current code in plain form; empty before the first draw.
  std::string currentCode() const;

  // Counts one attempt at steady time `now` and answers whether it may go
  // on: false when, with this one, more than kMaxPairAttempts attempts fall
  // within kPairAttemptWindow (an attempt exactly that old no longer
  // counts). Refused attempts count too, so a steady stream of requests
  // keeps the way closed.
  bool admitAttempt(SteadyTime now);

  // Whether `code` (normalised) is the current code. When it is, a new code
  // replaces it in the same step, so one code pairs one phone, even when two
  // present it at once. An empty code never matches.
  bool redeem(std::string_view code);

 private:
  mutable std::mutex mu_;  // guards the two fields below
  std::string code_;
  // Only the newest kMaxPairAttempts + 1 times are kept: older ones can't
  // change an answer, and a flood of requests can't grow the list.
  std::deque<SteadyTime> attempts_;
};

}  // namespace brimol
