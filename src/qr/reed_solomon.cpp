// Reed–Solomon error correction over GF(256) for QR codes.

#include <algorithm>
#include <array>
#include <cassert>

#include "qr/qr_internal.h"

namespace brimol::qr {
namespace {

struct GaloisTables {
  std::array<uint8_t, 512> exp{};
  std::array<uint8_t, 256> log{};  // log[0] is never used
};

// Doubling from 1, reducing by the field polynomial x^8+x^4+x^3+x^2+1 (0x11D)
// whenever bit 8 is set.
constexpr GaloisTables buildGaloisTables() {
  GaloisTables t;
  unsigned v = 1;
  for (int i = 0; i < 255; ++i) {
    t.exp[i] = static_cast<uint8_t>(v);
    t.log[v] = static_cast<uint8_t>(i);
    v <<= 1;
    if (v & 0x100) v ^= 0x11D;
  }
  for (int i = 255; i < 512; ++i) t.exp[i] = t.exp[i - 255];
  return t;
}

// Built by the compiler: complete before any caller runs, read-only after.
constexpr GaloisTables kField = buildGaloisTables();

}  // namespace

uint8_t gfExp(int i) { return kField.exp[i]; }

int gfLog(uint8_t a) {
  assert(a != 0);
  return kField.log[a];
}

uint8_t gfMul(uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return kField.exp[kField.log[a] + kField.log[b]];
}

std::vector<uint8_t> rsRemainder(std::span<const uint8_t> data, int n) {
  assert(n > 0);
  // Generator ∏_{i<n} (x + α^i), coefficients highest degree first.
  std::vector<uint8_t> gen{1};
  gen.reserve(n + 1);
  for (int i = 0; i < n; ++i) {
    const uint8_t root = kField.exp[i];
    gen.push_back(0);
    for (size_t k = gen.size() - 1; k > 0; --k) gen[k] ^= gfMul(gen[k - 1], root);
  }
  // Logarithms of the coefficients after the leading 1, so that each product
  // below is one table look-up; -1 marks a zero coefficient.
  std::vector<int> genLog(n);
  for (int k = 0; k < n; ++k) genLog[k] = gen[k + 1] == 0 ? -1 : kField.log[gen[k + 1]];

  std::vector<uint8_t> reg(n, 0);
  for (const uint8_t d : data) {
    const uint8_t factor = d ^ reg[0];
    std::copy(reg.begin() + 1, reg.end(), reg.begin());
    reg[n - 1] = 0;
    if (factor != 0) {
      const int logFactor = kField.log[factor];
      for (int k = 0; k < n; ++k) {
        if (genLog[k] >= 0) reg[k] ^= kField.exp[logFactor + genLog[k]];
      }
    }
  }
  return reg;
}

}  // namespace brimol::qr
