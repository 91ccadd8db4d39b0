// The QR renderers: half-block terminal text and a one-line SVG.

#include <fmt/format.h>

#include <iterator>

#include "qr/qr.h"

namespace brimol {
namespace {

// Terminal quiet zone: 2 module rows above, 2 columns on each side; the rows
// below reach Size + 2, so an odd Size leaves 3.
constexpr int kTerminalQuiet = 2;
// SVG quiet zone on every side, in modules (one user unit each).
constexpr int kSvgQuiet = 4;

// Indexed by (upper dark) * 2 + (lower dark). The ink draws light modules.
constexpr std::string_view kHalfBlocks[4] = {
    "\u2588",  // light above, light below: FULL BLOCK
    "\u2580",  // light above, dark below: UPPER HALF BLOCK
    "\u2584",  // dark above, light below: LOWER HALF BLOCK
    " ",       // dark above, dark below: the background shows
};

}  // namespace

bool QR::dark(int row, int column) const {
  const int n = Size();
  if (row < 0 || row >= n || column < 0 || column >= n) return false;
  return modules_[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

std::string QR::Terminal() const {
  const int n = Size();
  const int columns = n + 2 * kTerminalQuiet;
  const int lines = (n + 2 * kTerminalQuiet + 1) / 2;
  std::string out;
  out.reserve(static_cast<size_t>(lines) * (static_cast<size_t>(columns) * 3 + 1));
  for (int top = -kTerminalQuiet; top < n + kTerminalQuiet; top += 2) {
    for (int c = -kTerminalQuiet; c < n + kTerminalQuiet; ++c) {
      out += kHalfBlocks[dark(top, c) * 2 + dark(top + 1, c)];
    }
    out += '\n';
  }
  return out;
}

std::string QR::SVG(int px) const {
  const int n = Size();
  const int side = n + 2 * kSvgQuiet;
  std::string out;
  // About 16 bytes per dark module ("M104 96h1v1h-1z"), half the modules dark.
  out.reserve(200 + static_cast<size_t>(n) * n * 8);
  auto to = std::back_inserter(out);
  fmt::format_to(to,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {0} {0}\" width=\"{1}\" "
                 "height=\"{1}\" shape-rendering=\"crispEdges\">"
                 "<rect width=\"{0}\" height=\"{0}\" fill=\"#fff\"/><path fill=\"#000\" d=\"",
                 side, px);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      if (dark(r, c)) fmt::format_to(to, "M{} {}h1v1h-1z", c + kSvgQuiet, r + kSvgQuiet);
    }
  }
  out += "\"/></svg>";
  return out;
}

}  // namespace brimol
