// Requests for an immediate run of one task (a device scan, a check of the
// watched hosts): room for exactly one pending request, taken by the task
// itself, so that runs never overlap and a burst of requests makes one run;
// senders never wait, and a request that finds one pending is dropped.
#pragma once

#include <mutex>
#include <stop_token>

namespace brimol {

class RunRequests {
 public:
  // Puts a request unless one is pending. Returns whether it was put.
  bool request() {
    std::lock_guard lock(mu_);
    if (pending_) return false;
    pending_ = true;
    bell_.request_stop();
    return true;
  }

  // Takes the pending request; false when there is none.
  bool take() {
    std::lock_guard lock(mu_);
    const bool was = pending_;
    pending_ = false;
    return was;
  }

  // A token that is stopped once a request is pending, for a waiter that
  // also watches other things.
  std::stop_token bell() {
    std::lock_guard lock(mu_);
    if (!pending_ && bell_.stop_requested()) bell_ = std::stop_source();
    return bell_.get_token();
  }

 private:
  std::mutex mu_;
  bool pending_ = false;
  std::stop_source bell_;
};

}  // namespace brimol
