// Test support: a barrier for tests that want threads to run into the code
// under test at the same moment.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace brimol::test {

// Lets a group of `parties` threads pass only together, round after round.
// Those waiting spin (yielding) rather than sleep, so that those running
// leave at once instead of one after another as a sleeping barrier wakes
// them. (GCC 12's std::barrier also waits the way its std::latch does, which
// can lose a wake-up under Wine, where the portable tests run too.)
// What a thread wrote before it arrived, every thread reads after leaving.
class SpinBarrier {
 public:
  explicit SpinBarrier(size_t parties) : parties_(parties) {}

  void arriveAndWait() {
    const size_t round = round_.load();
    if (arrived_.fetch_add(1) + 1 == parties_) {
      arrived_.store(0);
      round_.fetch_add(1);
      return;
    }
    while (round_.load() == round) std::this_thread::yield();
  }

 private:
  const size_t parties_;
  std::atomic<size_t> arrived_{0};
  std::atomic<size_t> round_{0};
};

}  // namespace brimol::test
