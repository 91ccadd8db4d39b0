// QR codes (ISO/IEC 18004, QR Code Model 2) in the subset the agent needs
// for its pairing payload: byte mode, error-correction level L, versions 1 to
// 25, and a data mask chosen by the caller; rendered for the console and as
// SVG for the dashboard.
#pragma once

#include <cassert>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace brimol {

// The longest text EncodeQR accepts: version 25's capacity in byte mode.
constexpr size_t kQRMaxBytes = 1273;

// An encoded symbol, without quiet zone. Never changed after creation, so
// any number of tasks may read and render it at once.
class QR {
 public:
  // REQUIRES: `modules` is square (as many rows as each row has columns).
  explicit QR(std::vector<std::vector<bool>> modules) : modules_(std::move(modules)) {
    for ([[maybe_unused]] const auto& row : modules_) assert(row.size() == modules_.size());
  }

  // Modules per side: 4 × version + 17 for a symbol from EncodeQR.
  int Size() const { return static_cast<int>(modules_.size()); }
  // Modules()[r][c] is the module in row r (0 = top), column c (0 = left);
  // true means dark.
  const std::vector<std::vector<bool>>& Modules() const { return modules_; }

  // The symbol as UTF-8 text, two module rows per line: light modules are
  // drawn in block-character ink (for light-on-dark consoles), with a light
  // quiet zone of 2 modules above and on the sides and 3 below. Every line
  // ends with "\n"; a symbol of Size s gives (s + 5) / 2 lines of s + 4
  // characters.
  std::string Terminal() const;

  // The symbol as a one-line SVG document, px pixels wide and high, one user
  // unit per module, with a white quiet zone of 4 modules on each side and
  // one path of unit squares for the dark modules.
  std::string SVG(int px) const;

 private:
  bool dark(int row, int column) const;  // false outside the symbol

  std::vector<std::vector<bool>> modules_;
};

// The data mask every QR code of the agent uses.
inline constexpr int kQRMask = 3;

// Encodes `text` byte for byte (no character-set conversion, no ECI) in byte
// mode at level L in the smallest of versions 1 to 25 that holds it, with
// data mask pattern `mask`. Every caller in the agent passes 3. Texts longer
// than kQRMaxBytes give the error "text too long for QR". Safe to call from
// any number of tasks at once.
// REQUIRES: 0 <= mask <= 7.
Result<QR> EncodeQR(std::string_view text, int mask);

}  // namespace brimol
