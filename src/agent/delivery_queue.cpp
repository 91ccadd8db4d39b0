/*
 * Queues events and delivers them on one worker. push appends under the mutex, drops the oldest
 * item once kCapacity are waiting, and wakes the worker. run takes items from the front under the
 * same mutex, but calls deliver after releasing it, so push is never held up by a delivery.
 */
#include "agent/delivery_queue.h"

#include "platform/log.h"

namespace brimol {

void DeliveryQueue::push(Event event, std::string agentName) {
  // The dropped title is logged after the lock is released.
  std::string dropped;
  {
    std::lock_guard lock(mu_);
    if (items_.size() >= kCapacity) {
      dropped = std::move(items_.front().event.title);
      items_.pop_front();
    }
    items_.push_back({std::move(event), std::move(agentName)});
  }
  changed_.notify_one();
  if (!dropped.empty()) logf("event: not delivered, too many waiting: {}", dropped);
}

void DeliveryQueue::run(std::stop_token stop, const Delivery& deliver) {
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mu_);
      // Returns once an item is waiting or stop is requested. After a stop, queued items keep the
      // predicate true, so the loop drains them before returning.
      changed_.wait(lock, stop, [&] { return !items_.empty(); });
      if (items_.empty()) return;  // stopped, and nothing left to deliver
      item = std::move(items_.front());
      items_.pop_front();
    }
    deliver(item.event, item.agentName);
  }
}

}  // namespace brimol
