/*
 * admit maps the peer to its counting key, then checks the per-peer and total bounds under the
 * mutex. At the bound it marks the longest-idle slot as closing before it adds the new slot. The
 * destructor of a Place calls remove, which takes back the per-peer count and erases the slot.
 * closeSoon on the chosen connection runs only after the mutex is released.
 */
#include "http/connection_registry.h"

#include <algorithm>

#include <fmt/core.h>

#include "common/ip_address.h"

namespace brimol {

namespace {

// With a bound of 8 the reserve is min(64, 8 / 4) = 2, and any bound below 4 reserves nothing.
constexpr size_t kLoopbackReserve = 64;

// `peer` as the registry counts it: an IPv4-mapped IPv6 address is its IPv4
// address, since a dual-stack listener sees IPv4 peers in that form.
std::string peerKey(std::string_view peer) {
  const auto v6 = parseIpv6(peer);
  if (!v6) return std::string(peer);
  const Ipv6Address& b = *v6;
  // The mapped form is ten zero bytes, then 0xff 0xff, then the IPv4 address in the last four
  // bytes, so ::ffff:c0a8:109 becomes 192.168.1.9.
  const bool mapped =
      std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; }) && b[10] == 0xff && b[11] == 0xff;
  if (!mapped) return std::string(peer);
  return fmt::format("{}.{}.{}.{}", b[12], b[13], b[14], b[15]);
}

}  // namespace

ConnectionRegistry::ConnectionRegistry(size_t maxConnections)
    : max_(maxConnections), reserve_(std::min(kLoopbackReserve, maxConnections / 4)) {}

ConnectionRegistry::Place::~Place() {
  if (registry_ != nullptr) registry_->remove(slot_);
}

void ConnectionRegistry::Place::attach(std::weak_ptr<RegisteredConnection> connection) {
  std::lock_guard hold(registry_->mu_);
  slot_->connection_ = std::move(connection);
}

std::optional<ConnectionRegistry::Place> ConnectionRegistry::admit(std::string_view peer) {
  std::string key = peerKey(peer);
  const bool loopback = isLoopbackAddress(key);
  // Dropped only after the lock is released: the last reference going ends
  // in remove().
  std::shared_ptr<RegisteredConnection> oldest;
  std::optional<Place> place;
  {
    std::lock_guard hold(mu_);
    const auto held = perPeer_.find(key);
    if (!loopback && held != perPeer_.end() && held->second >= kMaxPerPeer) return std::nullopt;
    // Loopback peers may fill up to max_; others stop at max_ - reserve_, for example 1000 - 64 =
    // 936.
    const size_t bound = loopback ? max_ : max_ - reserve_;
    if (slots_.size() >= bound) {
      Slot* chosen = nullptr;
      for (Slot& slot : slots_) {
        const int64_t since = slot.idleSince_.load();
        // Only positive marks count as idle. A mark of 0 is busy, and kClosing (-1) is a slot
        // already chosen, so no slot is chosen twice.
        if (since > 0 && (chosen == nullptr || since < chosen->idleSince_.load())) chosen = &slot;
      }
      if (chosen == nullptr) return std::nullopt;
      chosen->idleSince_.store(kClosing);
      // The chosen slot stays in the list until its Place goes, so the count can pass the bound
      // for a while. lock() yields nothing when the connection is gone or was never attached, and
      // then no close is asked.
      oldest = chosen->connection_.lock();
    }
    if (!loopback) ++perPeer_[key];
    // List iterators stay valid while other slots are added and erased, so the handle held by the
    // Place stays usable until remove.
    place.emplace(Place(*this, slots_.emplace(slots_.end(), std::move(key), loopback)));
  }
  if (oldest) oldest->closeSoon();
  return place;
}

void ConnectionRegistry::remove(SlotHandle slot) {
  std::lock_guard hold(mu_);
  if (!slot->loopback_) {
    const auto held = perPeer_.find(slot->peer_);
    // The entry is erased when its count reaches zero, so the map holds only addresses that still
    // have open connections.
    if (held != perPeer_.end() && --held->second == 0) perPeer_.erase(held);
  }
  slots_.erase(slot);
}

size_t ConnectionRegistry::size() const {
  std::lock_guard hold(mu_);
  return slots_.size();
}

}  // namespace brimol
