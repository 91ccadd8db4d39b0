/*
 * Decides whether a pairing attempt may go on. Each attempt is counted under its peer address,
 * refused ones included, and also under one bound for all peers, which is charged only for
 * attempts that pass. Both counts are rings holding the newest attempt times. An address that
 * finds the table full after a sweep is held to the shared bound alone.
 */
#include "api/pair_attempt_limiter.h"

#include <algorithm>

#include "common/ascii_case.h"

namespace brimol {

namespace {

constexpr std::string_view kIpv4MappedPrefix = "::ffff:";

}  // namespace

std::string pairAttemptAddress(std::string_view peer) {
  // Only text longer than the prefix with a dot after it is shortened, so "::ffff:" alone and a
  // mapped address written in hex digits stay as they are.
  if (peer.size() > kIpv4MappedPrefix.size() &&
      equalsIgnoringAsciiCase(peer.substr(0, kIpv4MappedPrefix.size()), kIpv4MappedPrefix) &&
      peer.find('.') != std::string_view::npos) {
    peer.remove_prefix(kIpv4MappedPrefix.size());
  }
  return std::string(peer);
}

// The comparison is strict: with capacity 10 and the oldest kept time at 0 s, an attempt at 60 s
// finds the ring not full.
bool PairAttemptLimiter::RecentTimes::full(SteadyTime now) const {
  return times_.size() == capacity_ && now - times_[oldest_] < kPairAttemptWindow;
}

SteadyTime PairAttemptLimiter::RecentTimes::newest() const {
  return times_[(oldest_ + times_.size() - 1) % times_.size()];
}

void PairAttemptLimiter::RecentTimes::add(SteadyTime t) {
  if (times_.size() < capacity_) {
    times_.push_back(t);
    return;
  }
  times_[oldest_] = t;
  oldest_ = (oldest_ + 1) % capacity_;
}

void PairAttemptLimiter::forgetQuietAddresses(SteadyTime now) {
  SteadyTime earliestQuiet = now + kPairAttemptWindow;
  for (auto entry = byAddress_.begin(); entry != byAddress_.end();) {
    const SteadyTime quiet = entry->second.newest() + kPairAttemptWindow;
    if (quiet <= now) {
      entry = byAddress_.erase(entry);
      continue;
    }
    earliestQuiet = std::min(earliestQuiet, quiet);
    ++entry;
  }
  nextQuiet_ = earliestQuiet;
  lastForget_ = now;
}

bool PairAttemptLimiter::admit(std::string_view address, SteadyTime now) {
  auto counted = byAddress_.find(std::string(address));
  if (counted == byAddress_.end()) {
    const bool full = byAddress_.size() >= kMaxCountedPairAddresses;
    // A sweep runs for a new address only when the table is full and some entry may have gone
    // quiet, or when a whole window has passed since the last sweep.
    if ((full && now >= nextQuiet_) || now - lastForget_ >= kPairAttemptWindow) forgetQuietAddresses(now);
    if (byAddress_.size() < kMaxCountedPairAddresses) {
      counted = byAddress_.emplace(std::string(address), RecentTimes(kMaxPairAttemptsPerAddress)).first;
    }
  }
  if (counted != byAddress_.end()) {
    const bool refused = counted->second.full(now);
    counted->second.add(now);
    if (refused) return false;
  }
  if (all_.full(now)) return false;
  all_.add(now);
  return true;
}

}  // namespace brimol
