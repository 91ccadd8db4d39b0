// A blocking call that can't be interrupted (a host name lookup), waited for
// no longer than a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace brimol {

// Runs `call` on a thread of its own and waits for what it returns until
// `deadline` on the steady clock: that, or none when the deadline came
// first or no thread could be started. A call still running at the
// deadline goes on alone and is let go: what it returns is destroyed on its
// own thread when it ends, so `Result` frees what it holds in its
// destructor (a std::unique_ptr with the right deleter). `call` owns
// everything it uses (captured by value): its caller may be gone by then;
// it must not throw.
// Each call costs a thread; one left behind lives as long as the call.
template <class Result, class Call>
std::optional<Result> callBeforeDeadline(Call call, std::chrono::steady_clock::time_point deadline) {
  // Shared by the caller and the thread: whichever leaves last frees it.
  struct Shared {
    std::mutex mu;
    std::condition_variable done;
    std::optional<Result> result;  // set once, by the thread
  };
  const auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, call = std::move(call)]() mutable {
      Result result = call();
      std::lock_guard lock(shared->mu);
      shared->result.emplace(std::move(result));
      shared->done.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(shared->mu);
  if (!shared->done.wait_until(lock, deadline, [&] { return shared->result.has_value(); })) return std::nullopt;
  return std::move(shared->result);
}

}  // namespace brimol
