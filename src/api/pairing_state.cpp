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
  wrongForCode_ = 0;
  return code;
}

std::string PairingState::currentCode() const {
  std::lock_guard lock(mu_);
  return code_;
}

bool PairingState::admitAttempt(std::string_view peerAddress, SteadyTime now) {
  const std::string address = pairAttemptAddress(peerAddress);
  std::lock_guard lock(mu_);
  return attempts_.admit(address, now);
}

bool PairingState::redeem(std::string_view code, std::string_view peerAddress) {
  std::string next = drawPairCode();  // drawn outside the lock; used on a right code or the last wrong one
  std::string address = pairAttemptAddress(peerAddress);
  std::lock_guard lock(mu_);
  if (code_.empty()) return false;
  if (!code.empty() && sameSecret(code, code_)) {
    code_ = std::move(next);
    wrongForCode_ = 0;
    return true;
  }
  ++wrongByAddress_[std::move(address)];
  if (++wrongForCode_ == kMaxWrongCodesPerCode) {
    code_ = std::move(next);
    wrongForCode_ = 0;
  }
  return false;
}

std::vector<WrongPairCodes> PairingState::takeWrongCodes() {
  std::map<std::string, size_t> taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(wrongByAddress_);
  }
  std::vector<WrongPairCodes> out;
  out.reserve(taken.size());
  for (auto& [address, count] : taken) out.push_back({address, count});
  return out;
}

}  // namespace brimol
