// The encoder's steps against the figures of ISO/IEC 18004 and the
// boundaries of the supported subset. The comparison with an outside encoder
// and a real reader is in qr_reference_test.cpp.

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qr/qr.h"
#include "qr/qr_internal.h"
#include "qr/testdata/byte_capacity.h"

namespace brimol::qr {

// Lets googletest print a BlockGroup in failure messages as (blocks × total, data), for example (2
// × 86, 68). It sits in namespace qr so that argument-dependent lookup finds it.
void PrintTo(const BlockGroup& g, std::ostream* os) {
  *os << "(" << g.blocks << " × " << g.total << ", " << g.data << ")";
}

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A text of n copies of c, used where only the length matters.
std::string repeated(size_t n, char c = 'a') { return std::string(n, c); }

// ---- Galois field and Reed–Solomon

TEST(QrField, ExponentTableDoublesAndReducesBy0x11D) {
  // gfExp(i) is α^i with α = 2: each step doubles, and a carry past bit 7 is reduced by xor with
  // 0x11D.
  EXPECT_EQ(gfExp(0), 1);
  EXPECT_EQ(gfExp(1), 2);
  EXPECT_EQ(gfExp(7), 0x80);
  EXPECT_EQ(gfExp(8), 0x1D);  // 0x100 ^ 0x11D
  EXPECT_EQ(gfExp(9), 0x3A);
  EXPECT_EQ(gfExp(254), 0x8E);
  // The non-zero elements form one cycle of length 255, so α^255 is back to 1.
  EXPECT_EQ(gfExp(255), 1);
  std::set<int> seen;
  for (int i = 0; i < 255; ++i) {
    seen.insert(gfExp(i));
    // gfLog must invert gfExp on every non-zero element.
    EXPECT_EQ(gfLog(gfExp(i)), i);
  }
  EXPECT_EQ(seen.size(), 255u);  // every non-zero element exactly once
  EXPECT_EQ(seen.count(0), 0u);
  // Indices 255 to 511 must repeat the cycle. A sum of two logarithms, at most 254 + 254 = 508,
  // stays in that range.
  for (int i = 255; i < 512; ++i) EXPECT_EQ(gfExp(i), gfExp(i - 255)) << i;
}

TEST(QrField, MultiplicationWithZeroAndOne) {
  for (int a = 0; a < 256; ++a) {
    EXPECT_EQ(gfMul(static_cast<uint8_t>(a), 0), 0);
    // Zero has no logarithm, so a product with 0 must be 0 whichever side it is on.
    EXPECT_EQ(gfMul(0, static_cast<uint8_t>(a)), 0);
    EXPECT_EQ(gfMul(static_cast<uint8_t>(a), 1), a);
  }
  // 2 × 0x80 = 0x100 overflows the byte and reduces to 0x1D, the same value as gfExp(8).
  EXPECT_EQ(gfMul(2, 0x80), 0x1D);
  EXPECT_EQ(gfMul(0x53, 0xCA), gfMul(0xCA, 0x53));
}

// ISO/IEC 18004 Annex I: "01234567" as version 1-M, 16 data codewords and
// 10 error-correction codewords.
TEST(QrReedSolomon, StandardsWorkedExample) {
  const std::vector<uint8_t> data = {0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11,
                                     0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11};
  // The ten remainder bytes from the standard's example, highest coefficient first.
  EXPECT_THAT(rsRemainder(data, 10), ElementsAre(0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55));
}

// Data followed by its remainder is a codeword: the polynomial vanishes at
// every root α^0 .. α^(n-1) of the generator. Checked for every block shape
// of the level-L table.
TEST(QrReedSolomon, DataAndRemainderVanishAtTheGeneratorsRoots) {
  // A linear congruential generator with a fixed seed gives the same data on every run, so a
  // failure can be reproduced.
  uint32_t seed = 12345;
  // Bits 16 to 23 of each state become the byte, since the low bits of such a generator have short
  // periods.
  auto next = [&] { return static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16); };
  for (int v = kMinVersion; v <= kMaxVersion; ++v) {
    for (const BlockGroup& g : blockGroups(v)) {
      std::vector<uint8_t> word(static_cast<size_t>(g.data));
      for (auto& b : word) b = next();
      // n is the number of error-correction codewords, which is also the generator's degree.
      const int n = g.total - g.data;
      const auto ec = rsRemainder(word, n);
      ASSERT_EQ(ec.size(), static_cast<size_t>(n));
      word.insert(word.end(), ec.begin(), ec.end());
      for (int i = 0; i < n; ++i) {
        uint8_t value = 0;  // Horner, highest degree first
        // Horner's rule, with the first codeword as the highest coefficient, evaluates the whole
        // codeword at α^i; field addition is xor.
        for (const uint8_t c : word) value = gfMul(value, gfExp(i)) ^ c;
        EXPECT_EQ(value, 0) << "version " << v << ", n " << n << ", root α^" << i;
      }
    }
  }
}

TEST(QrReedSolomon, AllZeroDataHasAllZeroRemainder) {
  // An all-zero polynomial divides evenly, so the result must be 7 zero bytes, with the requested
  // length kept.
  EXPECT_EQ(rsRemainder(std::vector<uint8_t>(19, 0), 7), std::vector<uint8_t>(7, 0));
}

// ---- Tables

TEST(QrTables, BlockTableRows) {
  // Version 1-L: one block of 26 codewords, 19 of them data, which leaves 7 error-correction
  // codewords.
  EXPECT_THAT(blockGroups(1), ElementsAre(BlockGroup{1, 26, 19}));
  // Version 10-L: 2 × 68 + 2 × 69 = 274 data codewords, and 18 error-correction codewords in every
  // block.
  EXPECT_THAT(blockGroups(10), ElementsAre(BlockGroup{2, 86, 68}, BlockGroup{2, 87, 69}));
  // Version 25-L: 8 × 106 + 4 × 107 = 1276 data codewords, and 26 error-correction codewords per
  // block.
  EXPECT_THAT(blockGroups(25), ElementsAre(BlockGroup{8, 132, 106}, BlockGroup{4, 133, 107}));
}

// The data modules of every version's matrix (the cells the function
// patterns leave unset) hold exactly its codewords plus the standard's
// remainder bits: so the block table's totals and the function patterns agree
// for all 25 versions, and the error-correction length is the same for every
// block of a version, as interleaving requires.
TEST(QrTables, EveryVersionsCodewordsFillItsDataModules) {
  // The modules left over after the last whole codeword, by version range.
  const auto remainderBits = [](int v) {
    if (v == 1) return 0;
    if (v <= 6) return 7;
    if (v <= 13) return 0;
    if (v <= 20) return 3;
    return 4;
  };
  for (int v = kMinVersion; v <= kMaxVersion; ++v) {
    int total = 0, ec = -1, data = 0;
    const auto groups = blockGroups(v);
    for (size_t i = 0; i < groups.size(); ++i) {
      const BlockGroup& g = groups[i];
      total += g.blocks * g.total;
      data += g.blocks * g.data;
      // The first group fixes ec, and every later group must match it.
      if (ec < 0) ec = g.total - g.data;
      EXPECT_EQ(g.total - g.data, ec) << "version " << v;
      if (i > 0) {
        // A second group holds blocks with exactly one more data codeword, as 68 and 69 do in
        // version 10.
        EXPECT_EQ(g.data, groups[i - 1].data + 1) << "version " << v;
      }
    }
    const Matrix m = functionPatterns(v, 3);
    int unset = 0;
    for (const Cell c : m.cells) unset += c == Cell::Unset;
    // Version 1 has 441 modules, 233 of them fixed by the function patterns, which leaves 208 = 26
    // × 8 data cells and no remainder.
    EXPECT_EQ(unset, total * 8 + remainderBits(v)) << "version " << v;
    // capacityBits counts the data codewords only, for example 19 × 8 = 152 for version 1.
    EXPECT_EQ(capacityBits(v), data * 8) << "version " << v;
  }
}

TEST(QrTables, AlignmentCentres) {
  EXPECT_TRUE(alignmentCentres(1).empty());
  // Versions 2 to 6 have a single alignment pattern, so two coordinates: 6 and the far one, which
  // is 18 for version 2.
  for (int v = 2; v <= 6; ++v) EXPECT_THAT(alignmentCentres(v), ElementsAre(6, 4 * v + 10)) << v;
  EXPECT_THAT(alignmentCentres(7), ElementsAre(6, 22, 38));
  EXPECT_THAT(alignmentCentres(14), ElementsAre(6, 26, 46, 66));
  EXPECT_THAT(alignmentCentres(21), ElementsAre(6, 28, 50, 72, 94));
  EXPECT_THAT(alignmentCentres(25), ElementsAre(6, 32, 58, 84, 110));
  for (int v = 2; v <= kMaxVersion; ++v) {
    const auto c = alignmentCentres(v);
    // For version 25 the last centre is 4 × 25 + 10 = 110, and Size 117 − 7 = 110.
    EXPECT_EQ(c.back(), 4 * v + 10) << v;  // 6 modules in from the far edge
    // One more coordinate every 7 versions: 2 for versions 2 to 6, 3 from version 7, 4 from 14 and
    // 5 from 21.
    EXPECT_EQ(c.size(), static_cast<size_t>(v / 7 + 2)) << v;
  }
}

TEST(QrTables, ByteCapacities) {
  // Version 1 has 152 data bits. Taking away 4 mode bits and an 8-bit count leaves 140, which is
  // 17 whole bytes.
  EXPECT_EQ(bytesCapacity(1), 17);
  EXPECT_EQ(bytesCapacity(5), 106);
  EXPECT_EQ(bytesCapacity(9), 230);
  // Version 10: 274 × 8 − 4 − 16 = 2172 bits, which is 271 whole bytes.
  EXPECT_EQ(bytesCapacity(10), 271);
  EXPECT_EQ(bytesCapacity(25), 1273);
  EXPECT_EQ(static_cast<int>(kQRMaxBytes), bytesCapacity(25));
  // The length field grows from 8 to 16 bits at version 10, and the capacities above already
  // include it.
  EXPECT_EQ(countBits(9), 8);
  EXPECT_EQ(countBits(10), 16);
}

// ---- Version choice

TEST(QrVersion, ChoiceAtTheCapacityBoundaries) {
  // An empty text still needs a symbol, the smallest one.
  EXPECT_EQ(chooseVersion(0), 1);
  EXPECT_EQ(chooseVersion(17), 1);
  EXPECT_EQ(chooseVersion(18), 2);
  EXPECT_EQ(chooseVersion(106), 5);
  EXPECT_EQ(chooseVersion(107), 6);
  EXPECT_EQ(chooseVersion(230), 9);
  EXPECT_EQ(chooseVersion(231), 10);
  EXPECT_EQ(chooseVersion(271), 10);
  EXPECT_EQ(chooseVersion(272), 11);
  EXPECT_EQ(chooseVersion(1273), 25);
  // 0 means that no supported version holds the text.
  EXPECT_EQ(chooseVersion(1274), 0);
  // The largest possible length must also give 0 and must not wrap around into a fitting size.
  EXPECT_EQ(chooseVersion(SIZE_MAX), 0);
  // Each capacity is the last length of its version, and one byte more moves the text to the next
  // version.
  for (int v = kMinVersion; v <= kMaxVersion; ++v) {
    EXPECT_EQ(chooseVersion(static_cast<size_t>(bytesCapacity(v))), v);
    if (v < kMaxVersion) {
      EXPECT_EQ(chooseVersion(static_cast<size_t>(bytesCapacity(v)) + 1), v + 1);
    }
  }
}

TEST(QrVersion, SymbolSizes) {
  // Size is 4 × version + 17: 21 for version 1 and 25 for version 2.
  EXPECT_EQ(EncodeQR("", 3)->Size(), 21);
  EXPECT_EQ(EncodeQR(repeated(17), 3)->Size(), 21);
  EXPECT_EQ(EncodeQR(repeated(18), 3)->Size(), 25);
  EXPECT_EQ(EncodeQR(repeated(230), 3)->Size(), 4 * 9 + 17);
  EXPECT_EQ(EncodeQR(repeated(231), 3)->Size(), 4 * 10 + 17);
  EXPECT_EQ(EncodeQR(repeated(271), 3)->Size(), 4 * 10 + 17);
  const auto big = EncodeQR(repeated(1273), 3);
  ASSERT_TRUE(big.ok());
  // Version 25 is 4 × 25 + 17 = 117 modules per side.
  EXPECT_EQ(big->Size(), 117);
  EXPECT_EQ(big->Modules().size(), 117u);
  // Every row of the matrix must be as long as the matrix is high.
  for (const auto& row : big->Modules()) EXPECT_EQ(row.size(), 117u);
}

TEST(QrVersion, TooLongText) {
  // Lengths just past the limit, well past it, and at one mebibyte.
  for (const size_t n : {size_t{1274}, size_t{5000}, size_t{1} << 20}) {
    const auto r = EncodeQR(repeated(n), 3);
    ASSERT_FALSE(r.ok()) << n;
    // The error message is the one the header documents.
    EXPECT_EQ(r.error().message(), "text too long for QR");
  }
}

TEST(QrVersion, EveryLengthEncodesAtItsVersionsSize) {
  std::string text;
  // All 1274 lengths from 0 to kQRMaxBytes, so every version and every boundary between versions
  // is encoded once.
  for (size_t n = 0; n <= kQRMaxBytes; ++n) {
    const auto r = EncodeQR(text, 3);
    ASSERT_TRUE(r.ok()) << n;
    ASSERT_EQ(r->Size(), 4 * chooseVersion(n) + 17) << n;
    // The next byte is n × 37 truncated to a char, so the texts include zero bytes and bytes with
    // the top bit set.
    text += static_cast<char>(n * 37);
  }
}

// ---- Bit stream

TEST(QrBitStream, EmptyTextIsCountZeroTerminatorAndPads) {
  std::vector<uint8_t> expected = {0x40, 0x00};  // 0100 00000000 0000
  while (expected.size() < 19) expected.push_back(expected.size() % 2 == 0 ? 0xEC : 0x11);
  EXPECT_THAT(dataCodewords("", 1), ElementsAreArray(expected));
}

TEST(QrBitStream, BytesFollowTheModeAndCount) {
  // 0100 00000001 01000001 0000, then pads.
  EXPECT_THAT(dataCodewords("A", 1), ElementsAre(0x40, 0x14, 0x10, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC,
                                                 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11));
  // A byte with its top bit set and a zero byte pass unchanged.
  EXPECT_THAT(dataCodewords(std::string("\xFF\x00", 2), 1),
              ElementsAreArray({0x40, 0x2F, 0xF0, 0x00, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11,
                                0xEC, 0x11, 0xEC, 0x11, 0xEC}));
}

TEST(QrBitStream, SixteenBitCountFromVersion10) {
  // 231 bytes is one more than version 9's 230, the shortest length that needs version 10 and its
  // 16-bit count.
  const auto words = dataCodewords(repeated(231, 'a'), 10);
  // Always 274 data codewords, version 10-L's total, whatever the text length.
  ASSERT_EQ(words.size(), 274u);
  // 0100 0000000011100111 01100001 01100001 ...
  EXPECT_THAT(std::vector<uint8_t>(words.begin(), words.begin() + 5), ElementsAre(0x40, 0x0E, 0x76, 0x16, 0x16));
  // 231 bytes end mid-codeword: the last 'a' nibble, then the terminator.
  EXPECT_EQ(words[233], 0x10);
  // The pads start right after the terminator byte, with 0xEC first.
  EXPECT_EQ(words[234], 0xEC);
  EXPECT_EQ(words[235], 0x11);
}

TEST(QrBitStream, FullVersion25HasTerminatorAndNoPads) {
  // 1273 bytes fill version 25 exactly: 4 + 16 + 1273 × 8 = 10204 bits, which leaves 4 of the
  // 10208 for the terminator.
  const auto words = dataCodewords(repeated(1273, '\x5A'), 25);
  ASSERT_EQ(words.size(), 1276u);
  // The mode 0100, then the top four bits of the count, 0000.
  EXPECT_EQ(words[0], 0x40);
  EXPECT_EQ(words[1], 0x4F);  // count 1273 = 0x04F9
  // 0x95 is the count's low nibble 1001 followed by 0101, the top nibble of the first 0x5A.
  EXPECT_EQ(words[2], 0x95);
  EXPECT_EQ(words[1275], 0xA0);  // low nibble of the last byte, then 0000
}

// ---- Blocks and interleaving

TEST(QrInterleave, Version10TakesCodewordPOfEveryBlockInTurn) {
  // Each data byte is its index reduced mod 256, and the expected values are reduced the same way,
  // so every output byte shows where it came from.
  std::vector<uint8_t> data(274);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  const auto out = interleavedCodewords(data, 10);
  ASSERT_EQ(out.size(), 346u);  // 2 × 86 + 2 × 87
  // Blocks of 68, 68, 69 and 69 data codewords start at 0, 68, 136 and 205.
  std::vector<size_t> order;
  for (size_t p = 0; p < 68; ++p) {
    for (const size_t start : {0, 68, 136, 205}) order.push_back(start + p);
  }
  order.push_back(136 + 68);  // position 68 exists only in the longer blocks
  order.push_back(205 + 68);
  for (size_t k = 0; k < order.size(); ++k) {
    // Each position is compared on its own, so a failure names the first codeword out of order.
    EXPECT_EQ(out[k], static_cast<uint8_t>(order[k])) << "interleaved codeword " << k;
  }
}

TEST(QrInterleave, ErrorCorrectionFollowsTheDataBlockByBlock) {
  std::vector<uint8_t> data(274);
  // The varied pattern i × 7 + 3 gives the four blocks different remainders.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  const auto out = interleavedCodewords(data, 10);
  const std::span<const uint8_t> all(data);
  // Each block's remainder is computed alone; 18 bytes is version 10-L's error-correction length.
  const std::vector<std::vector<uint8_t>> ec = {
      rsRemainder(all.subspan(0, 68), 18), rsRemainder(all.subspan(68, 68), 18), rsRemainder(all.subspan(136, 69), 18),
      rsRemainder(all.subspan(205, 69), 18)};
  for (size_t p = 0; p < 18; ++p) {
    // After the 274 data bytes, error-correction byte p of block b sits at 274 + 4p + b.
    for (size_t b = 0; b < 4; ++b) EXPECT_EQ(out[274 + 4 * p + b], ec[b][p]) << p << " " << b;
  }
}

// ---- Format and version information

uint32_t readFormatFirstCopy(const std::vector<std::vector<bool>>& m) {
  // The word is read back from the symbol along the standard's path, without the encoder's tables.
  uint32_t word = 0;
  for (int i = 0; i < 15; ++i) {
    int r, c;
    // Bits 0 to 5 go down column 8, bit 6 skips timing row 6 to land on row 7, bit 7 is the corner
    // (8, 8), bit 8 is (8, 7), and bits 9 to 14 go left along row 8 from column 5 to 0.
    if (i <= 5)
      r = i, c = 8;
    else if (i == 6)
      r = 7, c = 8;
    else if (i == 7)
      r = 8, c = 8;
    else if (i == 8)
      r = 8, c = 7;
    else
      r = 8, c = 14 - i;
    word |= static_cast<uint32_t>(m[r][c]) << i;
  }
  return word;
}

uint32_t readFormatSecondCopy(const std::vector<std::vector<bool>>& m) {
  const int n = static_cast<int>(m.size());
  uint32_t word = 0;
  for (int i = 0; i < 15; ++i) {
    // Bits 0 to 7 run leftwards along row 8 from the right edge, and bits 8 to 14 run down column
    // 8 over the last 7 rows, n − 7 to n − 1.
    const bool bit = i <= 7 ? m[8][n - 1 - i] : m[n - 15 + i][8];
    word |= static_cast<uint32_t>(bit) << i;
  }
  return word;
}

TEST(QrFormat, WordsForLevelL) {
  // 11 is 01011: the L indicator 01 above mask 3 in three bits. The BCH code and the xor with
  // 0x5412 turn it into 0x789D.
  EXPECT_EQ(bchTypeInfo(11), 0x789Du);  // L, mask 3: what the agent uses
  const uint32_t expected[8] = {0x77C4, 0x72F3, 0x7DAA, 0x789D, 0x662F, 0x6318, 0x6C41, 0x6976};
  // 8 + mask puts L's 01 above each mask number.
  for (int mask = 0; mask < 8; ++mask) EXPECT_EQ(bchTypeInfo(8 + mask), expected[mask]) << mask;
}

TEST(QrFormat, BothCopiesInTheSymbolAndTheDarkModule) {
  // Three text lengths, from empty to the largest, each with all eight masks.
  for (const size_t n : {size_t{0}, size_t{200}, size_t{1273}}) {
    for (int mask = 0; mask < 8; ++mask) {
      const auto qr = EncodeQR(repeated(n), mask);
      ASSERT_TRUE(qr.ok());
      const auto& m = qr->Modules();
      EXPECT_EQ(readFormatFirstCopy(m), bchTypeInfo(8 + mask)) << n << " " << mask;
      EXPECT_EQ(readFormatSecondCopy(m), bchTypeInfo(8 + mask)) << n << " " << mask;
      // The module that is always dark, at (Size − 8, 8), just above the lower part of the second
      // copy.
      EXPECT_TRUE(m[qr->Size() - 8][8]);
    }
  }
}

TEST(QrVersionInfo, Words) {
  // Version information starts at version 7: 6 version bits followed by 12 BCH bits.
  EXPECT_EQ(bchTypeNumber(7), 0x07C94u);
  EXPECT_EQ(bchTypeNumber(8), 0x085BCu);
  EXPECT_EQ(bchTypeNumber(10), 0x0A4D3u);
  EXPECT_EQ(bchTypeNumber(25), 0x191E1u);
}

TEST(QrVersionInfo, BothBlocksFromVersion7Only) {
  // Bit i is at row i / 3 and column Size − 11 + i % 3 in the upper-right block, and at the
  // transposed cell in the lower-left one.
  const auto readBlocks = [](const std::vector<std::vector<bool>>& m, uint32_t* upperRight, uint32_t* lowerLeft) {
    const int n = static_cast<int>(m.size());
    *upperRight = *lowerLeft = 0;
    for (int i = 0; i < 18; ++i) {
      *upperRight |= static_cast<uint32_t>(m[i / 3][n - 11 + i % 3]) << i;
      *lowerLeft |= static_cast<uint32_t>(m[n - 11 + i % 3][i / 3]) << i;
    }
  };
  // One byte past version 6's capacity forces version 7, of Size 4 × 7 + 17 = 45.
  const auto v7 = EncodeQR(repeated(bytesCapacity(6) + 1), 3);
  ASSERT_EQ(v7->Size(), 45);
  uint32_t a, b;
  readBlocks(v7->Modules(), &a, &b);
  EXPECT_EQ(a, 0x07C94u);
  EXPECT_EQ(b, 0x07C94u);

  // Version 6 has no version information: those cells carry data.
  const Matrix v6 = functionPatterns(6, 3);
  for (int i = 0; i < 18; ++i) {
    // Version 6 leaves all 18 cells of each block to data.
    EXPECT_EQ(v6.at(i / 3, v6.size - 11 + i % 3), Cell::Unset) << i;
    EXPECT_EQ(v6.at(v6.size - 11 + i % 3, i / 3), Cell::Unset) << i;
  }
  const Matrix v7m = functionPatterns(7, 3);
  for (int i = 0; i < 18; ++i) EXPECT_NE(v7m.at(i / 3, v7m.size - 11 + i % 3), Cell::Unset) << i;
}

// ---- Function patterns and masks

TEST(QrPatterns, FindersSeparatorsTimingAndAlignment) {
  const auto qr = EncodeQR(repeated(20), 3);  // version 2, Size 25
  ASSERT_EQ(qr->Size(), 25);
  const auto& m = qr->Modules();
  const int n = qr->Size();
  // Each finder is a dark 7 × 7 ring, then a light ring, then a dark 3 × 3 core.
  for (const auto& [top, left] : {std::pair{0, 0}, std::pair{n - 7, 0}, std::pair{0, n - 7}}) {
    for (int r = 0; r < 7; ++r) {
      for (int c = 0; c < 7; ++c) {
        const bool ring = r == 0 || r == 6 || c == 0 || c == 6;
        const bool core = r >= 2 && r <= 4 && c >= 2 && c <= 4;
        EXPECT_EQ(m[top + r][left + c], ring || core) << top << "," << left << ": " << r << "," << c;
      }
    }
  }
  // The light separators around each finder: 8 cells along a row and 8 down a column.
  for (int k = 0; k < 8; ++k) {
    EXPECT_FALSE(m[7][k]);  // top-left separator
    EXPECT_FALSE(m[k][7]);
    EXPECT_FALSE(m[7][n - 1 - k]);  // top-right
    EXPECT_FALSE(m[k][n - 8]);
    EXPECT_FALSE(m[n - 8][k]);  // bottom-left
    EXPECT_FALSE(m[n - 1 - k][7]);
  }
  // The timing lines on row 6 and column 6 between the separators are dark at even positions.
  for (int k = 8; k <= n - 9; ++k) {
    EXPECT_EQ(m[6][k], k % 2 == 0) << k;
    EXPECT_EQ(m[k][6], k % 2 == 0) << k;
  }
  // The one alignment pattern of version 2, centred at (18, 18).
  for (int r = -2; r <= 2; ++r) {
    for (int c = -2; c <= 2; ++c) {
      const bool dark = r == -2 || r == 2 || c == -2 || c == 2 || (r == 0 && c == 0);
      EXPECT_EQ(m[18 + r][18 + c], dark) << r << "," << c;
    }
  }
}

// From version 7 the alignment centres on row 6 and column 6 are drawn too
// (over where the timing pattern would run); the corner ones are not.
TEST(QrPatterns, AlignmentOnTheTimingLinesButNotOnFinders) {
  const Matrix m = functionPatterns(7, 3);
  EXPECT_EQ(m.at(6, 22), Cell::Dark);  // centre
  EXPECT_EQ(m.at(6, 21), Cell::Light);
  EXPECT_EQ(m.at(6, 20), Cell::Dark);  // ring (the timing would make it dark too)
  EXPECT_EQ(m.at(5, 22), Cell::Light);
  EXPECT_EQ(m.at(4, 22), Cell::Dark);
  EXPECT_EQ(m.at(22, 6), Cell::Dark);
  EXPECT_EQ(m.at(22, 5), Cell::Light);
  // An alignment centre away from both timing lines, drawn normally.
  EXPECT_EQ(m.at(38, 38), Cell::Dark);
  // (6, 6) is in the top-left finder, which stays as it is.
  EXPECT_EQ(m.at(6, 6), Cell::Dark);
  EXPECT_EQ(m.at(5, 5), Cell::Light);
  EXPECT_EQ(m.at(4, 4), Cell::Dark);
}

TEST(QrMask, Conditions) {
  // Row-major 6 × 6 grids of the standard's figures, '1' where inverted.
  const char* const grids[8] = {
      "101010010101101010010101101010010101", "111111000000111111000000111111000000",
      "100100100100100100100100100100100100", "100100001001010010100100001001010010",
      "111000111000000111000111111000111000", "111111100000100100101010100100100000",
      "111111111000110110101010101101100011", "101010000111100011010101111000011100",
  };
  for (int mask = 0; mask < 8; ++mask) {
    for (int r = 0; r < 6; ++r) {
      for (int c = 0; c < 6; ++c) {
        // Row r, column c is character r × 6 + c of the mask's grid.
        EXPECT_EQ(maskFn(mask, r, c), grids[mask][r * 6 + c] == '1') << "mask " << mask << " at " << r << "," << c;
      }
    }
  }
}

// ---- The whole encoder

TEST(QrEncode, MaskChangesOnlyDataModulesAndFormat) {
  // The same 24-byte text, and so the same version 2, under two masks.
  const auto a = EncodeQR("https://example.com/pair", 3);
  const auto b = EncodeQR("https://example.com/pair", 5);
  // Version 2's layout shows which cells hold data; which cells stay unset does not depend on the
  // mask.
  const Matrix f = functionPatterns(2, 3);
  int differ = 0;
  for (int r = 0; r < f.size; ++r) {
    for (int c = 0; c < f.size; ++c) {
      if (a->Modules()[r][c] == b->Modules()[r][c]) continue;
      ++differ;
      const bool data = f.at(r, c) == Cell::Unset;
      // A box around the format bits near each finder. Any other fixed cell inside it is the same
      // in both symbols anyway.
      const bool format = (r == 8 && (c <= 8 || c >= f.size - 8)) || (c == 8 && (r <= 8 || r >= f.size - 7));
      EXPECT_TRUE(data || format) << r << "," << c;
      if (data) {
        // With identical codewords, a data cell differs exactly where masks 3 and 5 disagree.
        EXPECT_NE(maskFn(3, r, c), maskFn(5, r, c)) << r << "," << c;
      }
    }
  }
  // The two masks must actually produce different symbols.
  EXPECT_GT(differ, 0);
}

TEST(QrEncode, ConcurrentCallsGiveTheSameSymbols) {
  std::vector<std::string> texts;
  for (int i = 0; i < 16; ++i) {
    // Lengths 0, 79, up to 1185, all within kQRMaxBytes, each text in its own letter.
    texts.push_back(repeated(static_cast<size_t>(i * 79), static_cast<char>('A' + i)));
  }
  std::vector<std::vector<std::vector<bool>>> expected;
  // The expected symbols come from single-threaded calls made before any thread starts.
  for (const auto& t : texts) expected.push_back(EncodeQR(t, 3)->Modules());
  std::vector<std::thread> threads;
  // One counter per thread, so no two threads write the same element.
  std::vector<int> mismatches(8, 0);
  for (int k = 0; k < 8; ++k) {
    threads.emplace_back([&, k] {
      for (int round = 0; round < 4; ++round) {
        for (size_t i = 0; i < texts.size(); ++i) {
          if (EncodeQR(texts[i], 3)->Modules() != expected[i]) ++mismatches[k];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // Every thread must have matched the single-threaded symbols in all 4 rounds.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(mismatches[k], 0) << k;
}

}  // namespace
}  // namespace brimol::qr
