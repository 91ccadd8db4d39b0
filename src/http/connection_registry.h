// The connections one server holds open, so that it can bound their number:
// when a new connection would pass the bound, the one idle for longest is
// closed to make room (a phone must still get in while something holds
// hundreds of idle connections open), and when none is idle the new one is
// turned away.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

namespace brimol {

// What the registry needs of a connection. Called from any thread.
class RegisteredConnection {
 public:
  virtual ~RegisteredConnection() = default;
  // Closes the connection soon, on its own thread.
  virtual void closeSoon() = 0;
};

class ConnectionRegistry {
 public:
  explicit ConnectionRegistry(size_t maxConnections) : max_(maxConnections) {}

  class Slot;
  using SlotHandle = std::list<Slot>::iterator;

  // One connection's entry. Its idle mark is set and cleared by the
  // connection's own thread and read by the accepting one.
  class Slot {
   public:
    explicit Slot(std::weak_ptr<RegisteredConnection> c) : connection(std::move(c)) {}
    // Marks the connection as waiting for a request since now / as busy.
    // A connection chosen to make room stays chosen.
    void idle() {
      int64_t busy = 0;
      idleSince.compare_exchange_strong(busy, std::chrono::steady_clock::now().time_since_epoch().count());
    }
    void busy() {
      int64_t since = idleSince.load();
      if (since > 0) idleSince.compare_exchange_strong(since, 0);
    }

   private:
    friend class ConnectionRegistry;
    std::weak_ptr<RegisteredConnection> connection;
    std::atomic<int64_t> idleSince{0};  // steady clock ticks; 0: busy; kClosing
  };

  // Whether a new connection may be taken: true while below the bound, or
  // once the longest-idle connection has been asked to close; false when
  // every connection is busy.
  bool makeRoom();

  // Records a connection that makeRoom admitted; remove() it when it closes.
  SlotHandle add(std::weak_ptr<RegisteredConnection> connection);
  void remove(SlotHandle slot);

  size_t size() const;

 private:
  static constexpr int64_t kClosing = -1;  // chosen to make room; never chosen again

  const size_t max_;
  mutable std::mutex mu_;
  std::list<Slot> slots_;
};

}  // namespace brimol
