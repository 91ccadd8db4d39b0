#include "http/connection_registry.h"

namespace brimol {

bool ConnectionRegistry::makeRoom() {
  std::shared_ptr<RegisteredConnection> oldest;
  {
    std::lock_guard hold(mu_);
    if (slots_.size() < max_) return true;
    Slot* chosen = nullptr;
    for (Slot& slot : slots_) {
      const int64_t since = slot.idleSince.load();
      if (since > 0 && (chosen == nullptr || since < chosen->idleSince.load())) chosen = &slot;
    }
    if (chosen == nullptr) return false;
    chosen->idleSince.store(kClosing);
    // Dropped only after the lock is released: the last reference going
    // ends in remove().
    oldest = chosen->connection.lock();
  }
  if (oldest) oldest->closeSoon();
  return true;
}

ConnectionRegistry::SlotHandle ConnectionRegistry::add(std::weak_ptr<RegisteredConnection> connection) {
  std::lock_guard hold(mu_);
  return slots_.emplace(slots_.end(), std::move(connection));
}

void ConnectionRegistry::remove(SlotHandle slot) {
  std::lock_guard hold(mu_);
  slots_.erase(slot);
}

size_t ConnectionRegistry::size() const {
  std::lock_guard hold(mu_);
  return slots_.size();
}

}  // namespace brimol
