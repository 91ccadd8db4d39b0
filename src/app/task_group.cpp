/*
 * Runs each task on its own jthread and records in the shared Ends block which tasks have
 * returned, so that stop() can wait up to its bound and join just those.
 */
#include "app/task_group.h"

#include <algorithm>

namespace brimol {

void TaskGroup::start(std::string name, std::function<void(std::stop_token)> body) {
  size_t index;
  {
    std::lock_guard lock(ends_->mu);
    index = ends_->done.size();
    ends_->done.push_back(false);
  }
  names_.push_back(std::move(name));
  // The thread holds its own shared_ptr to Ends, so a detached thread can still mark its end after
  // the group is gone.
  threads_.emplace_back([ends = ends_, index, body = std::move(body), token = stop_.get_token()] {
    body(token);
    std::lock_guard lock(ends->mu);
    ends->done[index] = true;
    ends->changed.notify_all();
  });
}

std::vector<std::string> TaskGroup::stop(std::chrono::nanoseconds bound) {
  stop_.request_stop();
  std::vector<bool> done;
  {
    std::unique_lock lock(ends_->mu);
    ends_->changed.wait_for(
        lock, bound, [&] { return std::all_of(ends_->done.begin(), ends_->done.end(), [](bool d) { return d; }); });
    done = ends_->done;
  }
  std::vector<std::string> running;
  for (size_t i = 0; i < threads_.size(); ++i) {
    if (!threads_[i].joinable()) continue;
    if (done[i]) {
      threads_[i].join();
    } else {
      running.push_back(names_[i]);
      // Detaching leaves the jthread empty, so its destructor neither joins this thread nor waits
      // on it.
      threads_[i].detach();
    }
  }
  return running;
}

}  // namespace brimol
