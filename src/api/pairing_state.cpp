#include "api/pairing_state.h"

#include "api/pair_code.h"

namespace brimol {
namespace {

// Compares in time that does not depend on where the texts differ, so that
// response times tell nothing about the code.
bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string PairingState::newPairCode() {
  std::string code = drawPairCode();
  std::lock_guard lock(mu_);
  code_ = code;
  return code;
}

std::string PairingState::currentCode() const {
  std::lock_guard lock(mu_);
  return code_;
}

bool PairingState::admitAttempt(SteadyTime now) {
  std::lock_guard lock(mu_);
  while (!attempts_.empty() && now - attempts_.front() >= kPairAttemptWindow) attempts_.pop_front();
  attempts_.push_back(now);
  if (attempts_.size() > kMaxPairAttempts + 1) attempts_.pop_front();
  return attempts_.size() <= kMaxPairAttempts;
}

bool PairingState::redeem(std::string_view code) {
  if (code.empty()) return false;
  std::string next = drawPairCode();  // drawn outside the lock; wasted on a wrong code
  std::lock_guard lock(mu_);
  if (code_.empty() || !sameSecret(code, code_)) return false;
  code_ = std::move(next);
  return true;
}

}  // namespace brimol
