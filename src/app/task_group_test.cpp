#include "app/task_group.h"

#include <atomic>
#include <future>
#include <latch>

#include <gtest/gtest.h>

namespace brimol {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroupTest, StopJoinsTasksThatEndAndNamesThoseThatDoNot) {
  std::stop_source stop;
  std::atomic<int> ended{0};
  std::latch started(3);
  std::promise<void> letGo;
  std::shared_future<void> stuck = letGo.get_future().share();
  std::atomic<bool> stuckEnded{false};
  {
    TaskGroup tasks(stop);
    for (const char* name : {"heartbeat", "internet check"}) {
      tasks.start(name, [&](std::stop_token token) {
        started.count_down();
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        cv.wait(lock, token, [] { return false; });
        ++ended;
      });
    }
    // A task that ignores the stop, like a probe in the middle of its time-out.
    tasks.start("device scan", [stuck, &started, &stuckEnded](std::stop_token) {
      started.count_down();
      stuck.wait();
      stuckEnded = true;
    });
    started.wait();
    const std::vector<std::string> running = tasks.stop(200ms);
    EXPECT_TRUE(stop.stop_requested());
    EXPECT_EQ(ended, 2);  // both joined before stop returned
    EXPECT_EQ(running, std::vector<std::string>{"device scan"});
  }
  // The group is gone; the task let go still ends cleanly.
  letGo.set_value();
  while (!stuckEnded) std::this_thread::sleep_for(1ms);
}

TEST(TaskGroupTest, StopReturnsAsSoonAsEveryTaskEnded) {
  std::stop_source stop;
  TaskGroup tasks(stop);
  tasks.start("one", [](std::stop_token) {});
  tasks.start("two", [](std::stop_token token) {
    while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(tasks.stop(1h).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10min);
}

}  // namespace
}  // namespace brimol
