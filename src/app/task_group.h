// The agent's long-lived tasks: each a thread watching one stop source,
// started in a set order and stopped together within a bound, so that a
// stop ends the process promptly and with nothing half-written.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace brimol {

class TaskGroup {
 public:
  explicit TaskGroup(std::stop_source stop) : stop_(std::move(stop)) {}
  // Requests the stop and joins every task that stop() did not let go.
  ~TaskGroup() { stop_.request_stop(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `body` on a thread of its own with the group's stop token.
  // `name` says what it is when it has to be let go at the stop.
  void start(std::string name, std::function<void(std::stop_token)> body);

  // Requests the stop and waits until every task has returned or `bound`
  // has passed. Joins the tasks that returned; the others are let go
  // (detached) and their names returned: the caller ends the process
  // without waiting for them.
  std::vector<std::string> stop(std::chrono::nanoseconds bound);

 private:
  // Which tasks have returned; shared with the threads, so that a task let
  // go may still record its end after the group is gone.
  struct Ends {
    std::mutex mu;
    std::condition_variable changed;
    std::vector<bool> done;
  };
  std::stop_source stop_;
  std::shared_ptr<Ends> ends_ = std::make_shared<Ends>();
  std::vector<std::string> names_;
  std::vector<std::jthread> threads_;
};

}  // namespace brimol
