// Speed tests asked for now (the phone's "run a test"), served one at a
// time by the speed-test task: a request made while a test runs gets that
// test's result, so however many ask, one test runs at a time.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "agent/state.h"
#include "common/result.h"
#include "common/run_requests.h"

namespace brimol {

class SpeedTestRequests {
 public:
  // Gets a test's result, on the speed-test task.
  using Answer = std::function<void(const Result<SpeedResult>&)>;

  // Asks for a test now: `answer` gets the result of the test that is
  // running, or else of the one the task starts for it. Never waits.
  void request(Answer answer) {
    std::lock_guard lock(mu_);
    waiting_.push_back(std::move(answer));
    bell_.request();
  }

  // For the speed-test task: rung while requests wait.
  RunRequests& bell() { return bell_; }

  // For the speed-test task, once a test has ended: the answers waiting for
  // it; a request from now on rings the bell again.
  std::vector<Answer> take() {
    std::lock_guard lock(mu_);
    bell_.take();
    return std::exchange(waiting_, {});
  }

 private:
  std::mutex mu_;  // taken before the bell's own
  std::vector<Answer> waiting_;
  RunRequests bell_;
};

}  // namespace brimol
