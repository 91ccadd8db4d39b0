// The steps inside EncodeQR, declared here so that the tests can
// check each against the standard's own figures. Nothing outside src/qr uses
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace brimol::qr {

constexpr int kMinVersion = 1;
constexpr int kMaxVersion = 25;

// ---- Galois field GF(256), field polynomial 0x11D, α = 2 (reed_solomon.cpp)

// α^i for i = 0..511 (entries 255..511 repeat 0..256, so a sum of two
// logarithms never needs reducing modulo 255).
uint8_t gfExp(int i);
// The logarithm of a non-zero element; REQUIRES: a != 0.
int gfLog(uint8_t a);
// The field product; 0 when either factor is 0.
uint8_t gfMul(uint8_t a, uint8_t b);

// The n error-correction codewords of one block's data codewords: the
// remainder of data(x)·x^n divided by the generator ∏(x + α^i), i < n.
std::vector<uint8_t> rsRemainder(std::span<const uint8_t> data, int n);

// ---- Level-L tables and the version choice (qr_tables.cpp)

// `blocks` blocks of `total` codewords, `data` of them data codewords.
struct BlockGroup {
  int blocks;
  int total;
  int data;
  bool operator==(const BlockGroup&) const = default;
};

// The level-L block groups of `version`, shorter blocks first.
// REQUIRES: kMinVersion <= version <= kMaxVersion.
std::span<const BlockGroup> blockGroups(int version);

// The alignment-pattern centre coordinates of `version` (empty for 1).
// REQUIRES: kMinVersion <= version <= kMaxVersion.
std::span<const int> alignmentCentres(int version);

// Data capacity in bits: Σ blocks × data codewords × 8.
int capacityBits(int version);

// Width of the byte-mode character count: 8 bits up to version 9, else 16.
int countBits(int version);

// The smallest version whose capacity holds `bytes` bytes in byte mode, or 0
// when none of versions 1 to 25 does.
int chooseVersion(size_t bytes);

// ---- Encoding steps (qr_encode.cpp)

// The data codewords of `text` in `version`: mode indicator, count, bytes,
// terminator, bit padding, then 0xEC/0x11 pad codewords up to the capacity.
// REQUIRES: `text` fits `version`.
std::vector<uint8_t> dataCodewords(std::string_view text, int version);

// The data codewords split into blocks, each block's error-correction
// codewords added, and both interleaved: the codeword sequence that is
// placed in the matrix.
// REQUIRES: data.size() * 8 == capacityBits(version).
std::vector<uint8_t> interleavedCodewords(std::span<const uint8_t> data, int version);

// The 15-bit format information word of a 5-bit value (BCH code with
// generator 0x537, XOR-ed with 0x5412).
uint32_t bchTypeInfo(uint32_t value);

// The 18-bit version information word (BCH code with generator 0x1F25).
uint32_t bchTypeNumber(int version);

// Whether data mask pattern `mask` (0..7) inverts the module at row r,
// column c.
bool maskFn(int mask, int r, int c);

// A matrix under construction: Size × Size cells, each unset, light or dark.
enum class Cell : uint8_t { Unset, Light, Dark };
struct Matrix {
  int size = 0;
  std::vector<Cell> cells;  // row-major
  Cell& at(int r, int c) { return cells[static_cast<size_t>(r) * size + c]; }
  Cell at(int r, int c) const { return cells[static_cast<size_t>(r) * size + c]; }
};

// The matrix of `version` with every function pattern drawn (finders with
// separators, alignment and timing patterns, both format information copies
// for `mask`, the dark module and, from version 7, both version information
// blocks); every other cell unset, awaiting a data or remainder bit.
Matrix functionPatterns(int version, int mask);

}  // namespace brimol::qr
