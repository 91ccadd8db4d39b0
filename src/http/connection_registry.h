// The connections one server holds open, so that it can bound their number,
// in all and per peer address. When a new connection would pass the bound,
// the one idle for longest is closed to make room (a phone must still get
// in while something holds hundreds of idle connections open), and when
// none is idle the new one is turned away. A connection is idle while it
// waits on its peer: for its next request, or to read the reply being
// written to it; it is busy while a request is read or a route is at work.
//
// So that no device on the LAN can hold every connection, one address other
// than this computer's holds kMaxPerPeer at most (as nginx's limit_conn
// does), and the last places of the bound are kept for loopback peers: the
// owner gets in from this computer whatever the LAN holds busy. Loopback
// peers have no bound of their own; what runs on this computer is trusted
// with the whole server.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
  // Open connections from one address other than loopback.
  static constexpr size_t kMaxPerPeer = 64;

  // At most `maxConnections` in all (beyond it only while connections chosen
  // to make room close); of them, the last loopbackReserve() for loopback
  // peers alone.
  explicit ConnectionRegistry(size_t maxConnections);

  class Slot;
  using SlotHandle = std::list<Slot>::iterator;

  // One connection's entry. Its idle mark is set and cleared by the
  // connection's own thread and read by the accepting one.
  class Slot {
   public:
    Slot(std::string peer, bool loopback) : peer_(std::move(peer)), loopback_(loopback) {}
    // Marks the connection as waiting on its peer since now / as busy. A
    // connection chosen to make room stays chosen.
    void idle() {
      int64_t busy = 0;
      idleSince_.compare_exchange_strong(busy, ticksNow());
    }
    void busy() {
      int64_t since = idleSince_.load();
      if (since > 0) idleSince_.compare_exchange_strong(since, 0);
    }
    // Moves an idle mark to now: the peer has just done what was waited on
    // (taken some of a reply), so it has been waiting for no time. A
    // download that keeps moving is never the longest idle.
    void idleFromNow() {
      int64_t since = idleSince_.load();
      if (since > 0) idleSince_.compare_exchange_strong(since, ticksNow());
    }

   private:
    friend class ConnectionRegistry;
    static int64_t ticksNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

    const std::string peer_;  // the address, an IPv4-mapped one in its IPv4 form
    const bool loopback_;
    std::weak_ptr<RegisteredConnection> connection_;  // guarded by the registry's mutex
    std::atomic<int64_t> idleSince_{0};               // steady clock ticks; 0: busy; kClosing
  };

  // A connection's place in the registry, which it leaves when the place goes.
  class Place {
   public:
    Place(Place&& other) noexcept : registry_(std::exchange(other.registry_, nullptr)), slot_(other.slot_) {}
    Place& operator=(Place&&) = delete;
    ~Place();

    // The connection that closeSoon() reaches should it be chosen to make
    // room; until then it is busy and never chosen.
    void attach(std::weak_ptr<RegisteredConnection> connection);
    Slot* operator->() const { return &*slot_; }

   private:
    friend class ConnectionRegistry;
    Place(ConnectionRegistry& registry, SlotHandle slot) : registry_(&registry), slot_(slot) {}

    ConnectionRegistry* registry_;
    SlotHandle slot_;
  };

  // A place for a new connection from `peer` (its IP address as text),
  // counted from now on; none when the connection must be turned away: its
  // address holds kMaxPerPeer already, or the bound (for peers other than
  // loopback, the bound less the reserve) is reached and no connection is
  // idle. At the bound, the longest-idle connection is asked to close.
  std::optional<Place> admit(std::string_view peer);

  size_t size() const;
  // The places that only loopback peers may take: 64, or a quarter of a
  // small bound.
  size_t loopbackReserve() const { return reserve_; }

 private:
  static constexpr int64_t kClosing = -1;  // chosen to make room; never chosen again

  void remove(SlotHandle slot);

  const size_t max_;
  const size_t reserve_;
  mutable std::mutex mu_;
  std::list<Slot> slots_;
  std::map<std::string, size_t, std::less<>> perPeer_;  // open connections of each address but loopback
};

}  // namespace brimol
