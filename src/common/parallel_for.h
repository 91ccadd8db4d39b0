#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace brimol {

// Calls `work(i)` for every i in [0, count), at most `inFlight` at a time,
// taking the indexes in ascending order, and returns once every call has
// finished. `work` runs on other threads and must be safe to run side by side.
inline void parallelFor(size_t count, size_t inFlight, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  const size_t threads = std::min(count, std::max<size_t>(inFlight, 1));
  workers.reserve(threads);
  for (size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (size_t i = next++; i < count; i = next++) work(i);
    });
  }
  for (std::thread& w : workers) w.join();
}

}  // namespace brimol
