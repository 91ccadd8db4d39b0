// The events waiting for notification delivery: filled by emit, emptied by
// one worker task, so that a slow mail server delays later deliveries but
// never the task that raised an event, and no thread is started per event.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "agent/state.h"

namespace brimol {

// Hands one recorded event to notification delivery; `agentName` is the
// display name at the time of emit. Runs on the queue's worker.
using Delivery = std::function<void(const Event& event, const std::string& agentName)>;

class DeliveryQueue {
 public:
  // Events waiting at most. Deliveries take seconds each; a burst beyond
  // this (a whole network appearing at once) keeps its newest events.
  static constexpr size_t kCapacity = 100;

  // Queues `event` for delivery. When kCapacity are already waiting, the
  // oldest is dropped and logged as "event: not delivered, too many
  // waiting: <title>". Never waits for a delivery. Safe from any thread.
  void push(Event event, std::string agentName);

  // The worker: delivers the queued events one at a time, oldest first,
  // through `deliver`. Once `stop` is requested it delivers what is still
  // queued and returns when the queue is empty; the caller bounds how long
  // it waits for that. REQUIRES: one worker at a time.
  void run(std::stop_token stop, const Delivery& deliver);

 private:
  struct Item {
    Event event;
    std::string agentName;
  };
  std::mutex mu_;
  std::condition_variable_any changed_;
  std::deque<Item> items_;
};

}  // namespace brimol
