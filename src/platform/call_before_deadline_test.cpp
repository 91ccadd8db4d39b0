#include "platform/call_before_deadline.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace brimol {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A flag one thread raises and others wait for, for a bounded time.
class Signal {
 public:
  void raise() {
    std::lock_guard lock(mu_);
    raised_ = true;
    changed_.notify_all();
  }
  bool raisedWithin(std::chrono::seconds bound) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, bound, [&] { return raised_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool raised_ = false;
};

// An answer that raises `freed` when it is destroyed.
struct RaiseWhenFreed {
  std::shared_ptr<Signal> freed;
  void operator()(int* value) const {
    delete value;
    freed->raise();
  }
};
using Answer = std::unique_ptr<int, RaiseWhenFreed>;

TEST(CallBeforeDeadlineTest, AnAnswerInTimeIsReturned) {
  const std::optional<int> got = callBeforeDeadline<int>([] { return 42; }, SteadyClock::now() + 60s);
  EXPECT_EQ(got, 42);
}

// The caller leaves at its deadline; the call goes on alone and, when it
// ends, frees its answer on its own thread.
TEST(CallBeforeDeadlineTest, AtTheDeadlineTheCallerLeavesAndTheCallEndsAlone) {
  const auto release = std::make_shared<Signal>();
  const auto freed = std::make_shared<Signal>();
  Signal returned;
  std::optional<Answer> got;
  std::thread caller([&] {
    got = callBeforeDeadline<Answer>(
        [release, freed] {
          release->raisedWithin(60s);
          return Answer(new int(7), RaiseWhenFreed{freed});
        },
        SteadyClock::now() + 100ms);
    returned.raise();
  });
  const bool left = returned.raisedWithin(5s);
  release->raise();
  caller.join();
  EXPECT_TRUE(left) << "the caller waited for the call past its deadline";
  EXPECT_FALSE(got.has_value());
  EXPECT_TRUE(freed->raisedWithin(5s)) << "the late answer was never freed";
}

}  // namespace
}  // namespace brimol
