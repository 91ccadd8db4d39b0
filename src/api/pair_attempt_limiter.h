// How many pairing attempts are let through: per peer address, and for all
// addresses together, over a sliding window.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"

namespace brimol {

// At most this many pairing attempts from one address are let through in
// any window of kPairAttemptWindow, and at most kMaxPairAttemptsInAll from
// all addresses together: one guesser can't shut the owner out, and many
// addresses together still make few guesses (with 2^30 possible codes,
// guessing stays hopeless).
inline constexpr size_t kMaxPairAttemptsPerAddress = 10;
inline constexpr size_t kMaxPairAttemptsInAll = 60;
inline constexpr std::chrono::seconds kPairAttemptWindow{60};
// Addresses counted one by one. A host on IPv6 has addresses to spare; past
// this many at once, a new address is held to the bound for all alone.
inline constexpr size_t kMaxCountedPairAddresses = 4096;

// The address a peer's attempts are counted under: an IPv4-mapped IPv6
// address ("::ffff:192.168.1.20", any letter case) as its IPv4 text, any
// other text as it is.
std::string pairAttemptAddress(std::string_view peer);

// Not thread-safe: PairingState holds it under its lock.
// Invariants: at most kMaxCountedPairAddresses addresses are counted; each
// keeps the times of its newest kMaxPairAttemptsPerAddress attempts, and the
// bound for all the times of the newest kMaxPairAttemptsInAll attempts let
// through.
class PairAttemptLimiter {
 public:
  // Counts one attempt from `address` at steady time `now` and answers
  // whether it may go on: false when, with this one, more than
  // kMaxPairAttemptsPerAddress attempts from `address` fall within
  // kPairAttemptWindow, or when kMaxPairAttemptsInAll attempts were let
  // through in that window (an attempt exactly that old no longer counts).
  // An address's refused attempts count against it, so a steady stream of
  // requests keeps its own way closed, but not against the others: only
  // attempts let through count for all.
  bool admit(std::string_view address, SteadyTime now);

  // How many addresses are counted one by one now.
  size_t countedAddresses() const { return byAddress_.size(); }

 private:
  // The newest attempt times, up to a capacity, oldest first in ring order.
  class RecentTimes {
   public:
    explicit RecentTimes(size_t capacity) : capacity_(capacity) {}
    // Whether `capacity` attempts fall within the window that ends at `now`.
    bool full(SteadyTime now) const;
    // The newest time. REQUIRES: one was added.
    SteadyTime newest() const;
    void add(SteadyTime t);

   private:
    size_t capacity_;
    std::vector<SteadyTime> times_;  // a ring once it holds `capacity_`
    size_t oldest_ = 0;              // its start then
  };

  // Forgets the addresses with no attempt in the window. A new address
  // calls it when the table is full and one of them may have gone quiet,
  // else at most once a window, so a flood of new addresses does not scan
  // the table at each attempt.
  void forgetQuietAddresses(SteadyTime now);

  std::unordered_map<std::string, RecentTimes> byAddress_;  // every entry holds a time
  RecentTimes all_{kMaxPairAttemptsInAll};
  SteadyTime nextQuiet_{};   // no address in the table goes quiet before this
  SteadyTime lastForget_{};  // when forgetQuietAddresses last ran
};

}  // namespace brimol
