#include "http/later_replies.h"

#include <algorithm>

namespace brimol {

Reply LaterReplies::add(std::function<void(HttpReply)> send) {
  auto pending = std::make_shared<Pending>();
  {
    std::lock_guard lock(mu_);
    if (cancelled_) return [](HttpReply) {};
    std::erase_if(pending_, [](const std::weak_ptr<Pending>& p) { return p.expired(); });
    pending->send = std::move(send);
    pending_.push_back(pending);
  }
  return [pending](HttpReply reply) {
    // Sent under the lock, so that cancelAll can't pull the connection's
    // loop away in the middle.
    std::lock_guard lock(pending->mu);
    if (!pending->send) return;
    const std::function<void(HttpReply)> send = std::move(pending->send);
    pending->send = nullptr;
    send(std::move(reply));
  };
}

void LaterReplies::cancelAll() {
  std::lock_guard lock(mu_);
  cancelled_ = true;
  for (const std::weak_ptr<Pending>& weak : pending_) {
    if (const std::shared_ptr<Pending> pending = weak.lock()) {
      std::function<void(HttpReply)> dropped;
      {
        std::lock_guard sending(pending->mu);
        dropped = std::move(pending->send);
        pending->send = nullptr;
      }
      // What `send` held (the connection) goes here, outside its lock.
    }
  }
  pending_.clear();
}

}  // namespace brimol
