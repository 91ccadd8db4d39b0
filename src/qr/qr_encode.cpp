// EncodeQR: bit stream, blocks and error correction, function patterns,
// format and version information, data placement and masking.

#include <algorithm>
#include <bit>
#include <cassert>
#include <utility>

#include "qr/qr.h"
#include "qr/qr_internal.h"

namespace brimol {
namespace qr {
namespace {

constexpr uint32_t kModeByte = 0b0100;
constexpr uint32_t kLevelL = 0b01;  // the format information's indicator for L
constexpr uint8_t kPad[2] = {0xEC, 0x11};

// The cell of format information bit i (0 = least significant) in the copy
// around the top-left finder: down column 8, then left along row 8.
constexpr int kFormatRow[15] = {0, 1, 2, 3, 4, 5, 7, 8, 8, 8, 8, 8, 8, 8, 8};
constexpr int kFormatColumn[15] = {8, 8, 8, 8, 8, 8, 8, 8, 7, 5, 4, 3, 2, 1, 0};

// Bits appended most significant first, packed into bytes as they come.
class BitStream {
 public:
  explicit BitStream(size_t reserveBytes) { bytes_.reserve(reserveBytes); }

  size_t size() const { return bits_; }

  // The low `count` bits of `value`, most significant first.
  void put(uint32_t value, int count) {
    while (count > 0) {
      const int used = static_cast<int>(bits_ % 8);
      if (used == 0) bytes_.push_back(0);
      const int take = std::min(count, 8 - used);
      const uint32_t chunk = (value >> (count - take)) & ((1u << take) - 1);
      bytes_.back() |= static_cast<uint8_t>(chunk << (8 - used - take));
      count -= take;
      bits_ += static_cast<size_t>(take);
    }
  }

  std::vector<uint8_t> take() && { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

// The remainder of value·x^shift divided by `generator` (of degree `shift`),
// appended to value·x^shift.
uint32_t bchExtend(uint32_t value, uint32_t generator, int shift) {
  const auto degree = [](uint32_t x) { return 31 - std::countl_zero(x); };
  uint32_t rem = value << shift;
  while (rem != 0 && degree(rem) >= shift) rem ^= generator << (degree(rem) - shift);
  return (value << shift) | rem;
}

void drawFinder(Matrix& m, int top, int left) {
  for (int r = -1; r <= 7; ++r) {
    for (int c = -1; c <= 7; ++c) {
      const int row = top + r, col = left + c;
      if (row < 0 || row >= m.size || col < 0 || col >= m.size) continue;  // separator outside
      const bool inside = r >= 0 && r <= 6 && c >= 0 && c <= 6;
      const bool ring = inside && (r == 0 || r == 6 || c == 0 || c == 6);
      const bool core = r >= 2 && r <= 4 && c >= 2 && c <= 4;
      m.at(row, col) = ring || core ? Cell::Dark : Cell::Light;
    }
  }
}

void drawAlignment(Matrix& m, int row, int col) {
  for (int r = -2; r <= 2; ++r) {
    for (int c = -2; c <= 2; ++c) {
      const bool dark = r == -2 || r == 2 || c == -2 || c == 2 || (r == 0 && c == 0);
      m.at(row + r, col + c) = dark ? Cell::Dark : Cell::Light;
    }
  }
}

// Reads the codewords as one bit sequence, most significant bit first,
// followed by 0 bits (the remainder bits) once they run out.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool next() {
    const size_t i = pos_++;
    return i / 8 < bytes_.size() && ((bytes_[i / 8] >> (7 - i % 8)) & 1) != 0;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// The zigzag walk over column pairs from the right edge, skipping the
// vertical timing column; every unset cell takes the next bit, masked.
void placeData(Matrix& m, std::span<const uint8_t> codewords, int mask) {
  BitReader bits(codewords);
  bool upward = true;
  for (int right = m.size - 1; right >= 1; right -= 2) {
    if (right == 6) right = 5;
    for (int i = 0; i < m.size; ++i) {
      const int r = upward ? m.size - 1 - i : i;
      for (int c = right; c >= right - 1; --c) {
        Cell& cell = m.at(r, c);
        if (cell != Cell::Unset) continue;
        cell = bits.next() != maskFn(mask, r, c) ? Cell::Dark : Cell::Light;
      }
    }
    upward = !upward;
  }
}

}  // namespace

std::vector<uint8_t> dataCodewords(std::string_view text, int version) {
  const size_t capacity = static_cast<size_t>(capacityBits(version));
  BitStream s(capacity / 8);
  s.put(kModeByte, 4);
  s.put(static_cast<uint32_t>(text.size()), countBits(version));
  for (const char ch : text) s.put(static_cast<unsigned char>(ch), 8);
  assert(s.size() <= capacity);
  for (int i = 0; i < 4 && s.size() < capacity; ++i) s.put(0, 1);  // terminator
  if (s.size() % 8 != 0) s.put(0, static_cast<int>(8 - s.size() % 8));
  for (int i = 0; s.size() < capacity; ++i) s.put(kPad[i % 2], 8);
  return std::move(s).take();
}

std::vector<uint8_t> interleavedCodewords(std::span<const uint8_t> data, int version) {
  assert(data.size() * 8 == static_cast<size_t>(capacityBits(version)));
  std::vector<std::span<const uint8_t>> dataBlocks;
  std::vector<std::vector<uint8_t>> ecBlocks;
  size_t offset = 0, longest = 0, total = 0;
  for (const BlockGroup& g : blockGroups(version)) {
    for (int b = 0; b < g.blocks; ++b) {
      dataBlocks.push_back(data.subspan(offset, static_cast<size_t>(g.data)));
      ecBlocks.push_back(rsRemainder(dataBlocks.back(), g.total - g.data));
      offset += static_cast<size_t>(g.data);
      longest = std::max(longest, static_cast<size_t>(g.data));
      total += static_cast<size_t>(g.total);
    }
  }
  std::vector<uint8_t> out;
  out.reserve(total);
  for (size_t p = 0; p < longest; ++p) {
    for (const auto& block : dataBlocks) {
      if (p < block.size()) out.push_back(block[p]);
    }
  }
  const size_t ecLength = ecBlocks.front().size();  // equal within a version
  for (size_t p = 0; p < ecLength; ++p) {
    for (const auto& block : ecBlocks) out.push_back(block[p]);
  }
  return out;
}

uint32_t bchTypeInfo(uint32_t value) { return bchExtend(value, 0x537, 10) ^ 0x5412; }

uint32_t bchTypeNumber(int version) { return bchExtend(static_cast<uint32_t>(version), 0x1F25, 12); }

bool maskFn(int mask, int r, int c) {
  switch (mask) {
    case 0:
      return (r + c) % 2 == 0;
    case 1:
      return r % 2 == 0;
    case 2:
      return c % 3 == 0;
    case 3:
      return (r + c) % 3 == 0;
    case 4:
      return (r / 2 + c / 3) % 2 == 0;
    case 5:
      return (r * c) % 2 + (r * c) % 3 == 0;
    case 6:
      return ((r * c) % 2 + (r * c) % 3) % 2 == 0;
    case 7:
      return ((r + c) % 2 + (r * c) % 3) % 2 == 0;
  }
  assert(false && "mask must be 0 to 7");
  return false;
}

Matrix functionPatterns(int version, int mask) {
  Matrix m;
  m.size = 4 * version + 17;
  m.cells.assign(static_cast<size_t>(m.size) * m.size, Cell::Unset);
  const int n = m.size;

  drawFinder(m, 0, 0);
  drawFinder(m, n - 7, 0);
  drawFinder(m, 0, n - 7);

  // Centres inside a finder or separator are already set: the three corners.
  const auto centres = alignmentCentres(version);
  for (const int row : centres) {
    for (const int col : centres) {
      if (m.at(row, col) == Cell::Unset) drawAlignment(m, row, col);
    }
  }

  for (int k = 8; k <= n - 9; ++k) {
    const Cell timing = k % 2 == 0 ? Cell::Dark : Cell::Light;
    if (m.at(6, k) == Cell::Unset) m.at(6, k) = timing;
    if (m.at(k, 6) == Cell::Unset) m.at(k, 6) = timing;
  }

  const uint32_t format = bchTypeInfo((kLevelL << 3) | static_cast<uint32_t>(mask));
  for (int i = 0; i < 15; ++i) {
    const Cell bit = (format >> i) & 1 ? Cell::Dark : Cell::Light;
    // First copy, around the top-left finder, stepping over the timing lines.
    m.at(kFormatRow[i], kFormatColumn[i]) = bit;
    // Second copy, split between the top-right and bottom-left finders.
    if (i <= 7) {
      m.at(8, n - 1 - i) = bit;
    } else {
      m.at(n - 15 + i, 8) = bit;
    }
  }

  m.at(n - 8, 8) = Cell::Dark;

  if (version >= 7) {
    const uint32_t info = bchTypeNumber(version);
    for (int i = 0; i < 18; ++i) {
      const Cell bit = (info >> i) & 1 ? Cell::Dark : Cell::Light;
      m.at(i / 3, n - 11 + i % 3) = bit;
      m.at(n - 11 + i % 3, i / 3) = bit;
    }
  }
  return m;
}

}  // namespace qr

Result<QR> EncodeQR(std::string_view text, int mask) {
  assert(mask >= 0 && mask <= 7);
  const int version = qr::chooseVersion(text.size());
  if (version == 0) return Error("text too long for QR");

  const std::vector<uint8_t> data = qr::dataCodewords(text, version);
  const std::vector<uint8_t> codewords = qr::interleavedCodewords(data, version);
  qr::Matrix m = qr::functionPatterns(version, mask);
  qr::placeData(m, codewords, mask);

  std::vector<std::vector<bool>> modules(static_cast<size_t>(m.size));
  for (int r = 0; r < m.size; ++r) {
    auto& row = modules[static_cast<size_t>(r)];
    row.resize(static_cast<size_t>(m.size));
    for (int c = 0; c < m.size; ++c) {
      assert(m.at(r, c) != qr::Cell::Unset);
      row[static_cast<size_t>(c)] = m.at(r, c) == qr::Cell::Dark;
    }
  }
  return QR(std::move(modules));
}

}  // namespace brimol
