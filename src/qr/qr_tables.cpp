// The level-L tables of ISO/IEC 18004 for versions 1 to 25 and the version
// choice.

#include <array>
#include <cassert>

#include "qr/qr_internal.h"

namespace brimol::qr {
namespace {

// One version's level-L row of the table of error-correction
// characteristics: one or two groups, the shorter blocks first.
struct BlockRow {
  // 1 or 2. When it is 1, group[1] is left zero-filled and is never exposed by blockGroups.
  int groups;
  std::array<BlockGroup, 2> group;
};

// Indexed by version − 1. capacityBits reads each group's block count and data codewords per block
// (the first and third values). For version 10, that is 2 × 68 + 2 × 69 = 274 data codewords, or
// 2192 bits.
constexpr std::array<BlockRow, kMaxVersion> kBlocks = {{
    {1, {{{1, 26, 19}}}},                   // 1
    {1, {{{1, 44, 34}}}},                   // 2
    {1, {{{1, 70, 55}}}},                   // 3
    {1, {{{1, 100, 80}}}},                  // 4
    {1, {{{1, 134, 108}}}},                 // 5
    {1, {{{2, 86, 68}}}},                   // 6
    {1, {{{2, 98, 78}}}},                   // 7
    {1, {{{2, 121, 97}}}},                  // 8
    {1, {{{2, 146, 116}}}},                 // 9
    {2, {{{2, 86, 68}, {2, 87, 69}}}},      // 10
    {1, {{{4, 101, 81}}}},                  // 11
    {2, {{{2, 116, 92}, {2, 117, 93}}}},    // 12
    {1, {{{4, 133, 107}}}},                 // 13
    {2, {{{3, 145, 115}, {1, 146, 116}}}},  // 14
    {2, {{{5, 109, 87}, {1, 110, 88}}}},    // 15
    {2, {{{5, 122, 98}, {1, 123, 99}}}},    // 16
    {2, {{{1, 135, 107}, {5, 136, 108}}}},  // 17
    {2, {{{5, 150, 120}, {1, 151, 121}}}},  // 18
    {2, {{{3, 141, 113}, {4, 142, 114}}}},  // 19
    {2, {{{3, 135, 107}, {5, 136, 108}}}},  // 20
    {2, {{{4, 144, 116}, {4, 145, 117}}}},  // 21
    {2, {{{2, 139, 111}, {7, 140, 112}}}},  // 22
    {2, {{{4, 151, 121}, {5, 152, 122}}}},  // 23
    {2, {{{6, 147, 117}, {4, 148, 118}}}},  // 24
    {2, {{{8, 132, 106}, {4, 133, 107}}}},  // 25
}};

// Annex E: alignment-pattern centre coordinates, used as rows and columns.
struct AlignmentRow {
  // The number of centres in use; version 1 has none.
  int count;
  std::array<int, 5> centre;
};

// Indexed by version − 1, like kBlocks. Only the first count entries of each row are meaningful.
constexpr std::array<AlignmentRow, kMaxVersion> kAlignment = {{
    {0, {}},                    // 1
    {2, {6, 18}},               // 2
    {2, {6, 22}},               // 3
    {2, {6, 26}},               // 4
    {2, {6, 30}},               // 5
    {2, {6, 34}},               // 6
    {3, {6, 22, 38}},           // 7
    {3, {6, 24, 42}},           // 8
    {3, {6, 26, 46}},           // 9
    {3, {6, 28, 50}},           // 10
    {3, {6, 30, 54}},           // 11
    {3, {6, 32, 58}},           // 12
    {3, {6, 34, 62}},           // 13
    {4, {6, 26, 46, 66}},       // 14
    {4, {6, 26, 48, 70}},       // 15
    {4, {6, 26, 50, 74}},       // 16
    {4, {6, 30, 54, 78}},       // 17
    {4, {6, 30, 56, 82}},       // 18
    {4, {6, 30, 58, 86}},       // 19
    {4, {6, 34, 62, 90}},       // 20
    {5, {6, 28, 50, 72, 94}},   // 21
    {5, {6, 26, 50, 74, 98}},   // 22
    {5, {6, 30, 54, 78, 102}},  // 23
    {5, {6, 28, 54, 80, 106}},  // 24
    {5, {6, 32, 58, 84, 110}},  // 25
}};

}  // namespace

std::span<const BlockGroup> blockGroups(int version) {
  assert(version >= kMinVersion && version <= kMaxVersion);
  const BlockRow& row = kBlocks[version - 1];
  // The span covers only the groups in use, so callers never see the zero-filled second entry of a
  // one-group version.
  return {row.group.data(), static_cast<size_t>(row.groups)};
}

std::span<const int> alignmentCentres(int version) {
  assert(version >= kMinVersion && version <= kMaxVersion);
  const AlignmentRow& row = kAlignment[version - 1];
  // The span is empty for version 1.
  return {row.centre.data(), static_cast<size_t>(row.count)};
}

// For version 1: 1 block × 19 data codewords × 8 = 152 bits.
int capacityBits(int version) {
  int bits = 0;
  for (const BlockGroup& g : blockGroups(version)) bits += g.blocks * g.data * 8;
  return bits;
}

// The width of the byte-mode length field: 8 bits up to version 9, 16 from version 10.
int countBits(int version) { return version <= 9 ? 8 : 16; }

int chooseVersion(size_t bytes) {
  // Longer than any capacity (and no overflow in 8 × bytes below).
  if (bytes > static_cast<size_t>(capacityBits(kMaxVersion)) / 8) return 0;
  for (int v = kMinVersion; v <= kMaxVersion; ++v) {
    // Mode indicator, length field and payload. For 17 bytes at version 1: 4 + 8 + 136 = 148 ≤
    // 152, so version 1. For 18 bytes: 156 > 152, so version 2 with its 272 bits.
    const size_t need = 4 + static_cast<size_t>(countBits(v)) + 8 * bytes;
    if (static_cast<size_t>(capacityBits(v)) >= need) return v;
  }
  // Reached for 1274 to 1276 bytes. These pass the first check, but with the 20 header bits they
  // exceed 10208 bits even at version 25.
  return 0;
}

}  // namespace brimol::qr
