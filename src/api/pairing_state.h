// The pairing state of the running agent: the current pairing code, the
// recent pairing attempts and the wrong codes not yet reported, under one
// lock of their own.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/pair_attempt_limiter.h"
#include "platform/clock.h"

namespace brimol {

// A code meets at most this many wrong guesses: the next wrong one draws a
// new code, which the console's pair command, /local/pair and the
// dashboard show from then on, as they show the code drawn after a pairing.
inline constexpr size_t kMaxWrongCodesPerCode = 20;

// The wrong codes one peer address sent since the last report.
struct WrongPairCodes {
  std::string address;  // as pairAttemptAddress gives it
  size_t count = 0;

  bool operator==(const WrongPairCodes&) const = default;
};

// Thread-safe: every operation takes the one lock for its own bookkeeping
// and takes no other lock while holding it.
// Invariants: the code is empty only before the first newPairCode, else
// kPairCodeLength characters of kPairCodeAlphabet; fewer than
// kMaxWrongCodesPerCode wrong codes have met it.
class PairingState {
 public:
  // Draws a new code, makes it the current one and returns it. `run` calls
  // it once before the API server starts.
  std::string newPairCode();

  // The current code in plain form; empty before the first draw.
  std::string currentCode() const;

  // Counts one attempt from the peer at `peerAddress` at steady time `now`
  // and answers whether it may go on (see PairAttemptLimiter::admit; the
  // address is counted as pairAttemptAddress gives it).
  bool admitAttempt(std::string_view peerAddress, SteadyTime now);

  // Whether `code` (normalised) is the current code. When it is, a new code
  // replaces it in the same step, so one code pairs one phone, even when two
  // present it at once. An empty code never matches. Once there is a code,
  // one that does not match is a wrong code from `peerAddress`: it counts
  // for that address's report, and the kMaxWrongCodesPerCode-th wrong code
  // since the current code was drawn draws a new one.
  bool redeem(std::string_view code, std::string_view peerAddress);

  // The wrong codes sent since the last call, one entry per address in
  // address order; the counts start again from zero.
  std::vector<WrongPairCodes> takeWrongCodes();

 private:
  mutable std::mutex mu_;  // guards every field below
  std::string code_;
  size_t wrongForCode_ = 0;  // wrong codes since code_ was drawn
  PairAttemptLimiter attempts_;
  // handlePair redeems only attempts let through, so this holds no more
  // addresses than kMaxPairAttemptsInAll lets through between two reports.
  std::map<std::string, size_t> wrongByAddress_;
};

}  // namespace brimol
