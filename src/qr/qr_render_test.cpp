// The terminal and SVG renderings. The whole-text examples below were made
// from python3-qrcode's symbol for the same text (not by this code): the
// terminal one by its print_ascii(invert=True) with a border of 2 (its
// no-break spaces as spaces, its last line as the two light quiet rows), the
// SVG one by formatting its matrix in the documented SVG form.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qr/qr.h"

namespace brimol {
namespace {

using Matrix = std::vector<std::vector<bool>>;

// The character for two light cells: the rendering inks light modules and leaves dark ones blank,
// so a full block is a light upper and lower cell, and a space is two dark cells.
const char* const kFullBlock = "\u2588";

// "K7P3QX" (a pairing code), version 1, mask 3.
const std::string kTerminalExample =
    "█████████████████████████\n"
    "██ ▄▄▄▄▄ █▄ ██ █ ▄▄▄▄▄ ██\n"
    "██ █   █ █ █▄▀▄█ █   █ ██\n"
    "██ █▄▄▄█ █▄▄▄███ █▄▄▄█ ██\n"
    "██▄▄▄▄▄▄▄█▄▀ █▄█▄▄▄▄▄▄▄██\n"
    "██▄  ▄██▄█▄▀ █▀▄█▀▄  ▀ ██\n"
    "██  ▄▄ ▄▄ ▀█▄█  ▄▄▄▀▄█ ██\n"
    "██▄█▄▄██▄▄▀▀▄▄█ ██▄ ▄█ ██\n"
    "██ ▄▄▄▄▄ ███▀▀▀  ▀▄█▀█▀██\n"
    "██ █   █ █▀▀▀▄█▀▄▀ █▄ ▄██\n"
    "██ █▄▄▄█ █ ▀█ ▀▄▀▀█▄██▀██\n"
    "██▄▄▄▄▄▄▄█▄█▄▄▄███▄▄█████\n"
    "█████████████████████████\n";

// The symbol is 21 modules with four light modules of quiet zone on each side, so the view box is
// 21 + 2 × 4 = 29 units square. The 240 pixels come from the SVG(240) call. Each dark module at
// row r, column c is a unit square starting at (c + 4, r + 4), listed row by row.
const std::string kSvgExample =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 29 29\" width=\"240\" "
    "height=\"240\" shape-rendering=\"crispEdges\"><rect width=\"29\" height=\"29\" "
    "fill=\"#fff\"/><path fill=\"#000\" d=\""
    "M4 4h1v1h-1zM5 4h1v1h-1zM6 4h1v1h-1zM7 4h1v1h-1zM8 4h1v1h-1zM9 4h1v1h-1z"
    "M10 4h1v1h-1zM12 4h1v1h-1zM13 4h1v1h-1zM16 4h1v1h-1zM18 4h1v1h-1zM19 4h1v1h-1z"
    "M20 4h1v1h-1zM21 4h1v1h-1zM22 4h1v1h-1zM23 4h1v1h-1zM24 4h1v1h-1zM4 5h1v1h-1z"
    "M10 5h1v1h-1zM13 5h1v1h-1zM16 5h1v1h-1zM18 5h1v1h-1zM24 5h1v1h-1zM4 6h1v1h-1z"
    "M6 6h1v1h-1zM7 6h1v1h-1zM8 6h1v1h-1zM10 6h1v1h-1zM12 6h1v1h-1zM14 6h1v1h-1z"
    "M16 6h1v1h-1zM18 6h1v1h-1zM20 6h1v1h-1zM21 6h1v1h-1zM22 6h1v1h-1zM24 6h1v1h-1z"
    "M4 7h1v1h-1zM6 7h1v1h-1zM7 7h1v1h-1zM8 7h1v1h-1zM10 7h1v1h-1zM12 7h1v1h-1z"
    "M15 7h1v1h-1zM18 7h1v1h-1zM20 7h1v1h-1zM21 7h1v1h-1zM22 7h1v1h-1zM24 7h1v1h-1z"
    "M4 8h1v1h-1zM6 8h1v1h-1zM7 8h1v1h-1zM8 8h1v1h-1zM10 8h1v1h-1zM12 8h1v1h-1z"
    "M13 8h1v1h-1zM14 8h1v1h-1zM18 8h1v1h-1zM20 8h1v1h-1zM21 8h1v1h-1zM22 8h1v1h-1z"
    "M24 8h1v1h-1zM4 9h1v1h-1zM10 9h1v1h-1zM18 9h1v1h-1zM24 9h1v1h-1zM4 10h1v1h-1z"
    "M5 10h1v1h-1zM6 10h1v1h-1zM7 10h1v1h-1zM8 10h1v1h-1zM9 10h1v1h-1zM10 10h1v1h-1z"
    "M12 10h1v1h-1zM14 10h1v1h-1zM16 10h1v1h-1zM18 10h1v1h-1zM19 10h1v1h-1zM20 10h1v1h-1z"
    "M21 10h1v1h-1zM22 10h1v1h-1zM23 10h1v1h-1zM24 10h1v1h-1zM13 11h1v1h-1zM14 11h1v1h-1z"
    "M4 12h1v1h-1zM5 12h1v1h-1zM6 12h1v1h-1zM7 12h1v1h-1zM10 12h1v1h-1zM12 12h1v1h-1z"
    "M14 12h1v1h-1zM17 12h1v1h-1zM20 12h1v1h-1zM21 12h1v1h-1zM22 12h1v1h-1zM24 12h1v1h-1z"
    "M5 13h1v1h-1zM6 13h1v1h-1zM13 13h1v1h-1zM14 13h1v1h-1zM16 13h1v1h-1zM19 13h1v1h-1z"
    "M21 13h1v1h-1zM22 13h1v1h-1zM23 13h1v1h-1zM24 13h1v1h-1zM4 14h1v1h-1zM5 14h1v1h-1z"
    "M6 14h1v1h-1zM7 14h1v1h-1zM8 14h1v1h-1zM9 14h1v1h-1zM10 14h1v1h-1zM11 14h1v1h-1z"
    "M14 14h1v1h-1zM16 14h1v1h-1zM17 14h1v1h-1zM18 14h1v1h-1zM19 14h1v1h-1zM20 14h1v1h-1z"
    "M22 14h1v1h-1zM24 14h1v1h-1zM4 15h1v1h-1zM5 15h1v1h-1zM8 15h1v1h-1zM11 15h1v1h-1z"
    "M12 15h1v1h-1zM16 15h1v1h-1zM17 15h1v1h-1zM21 15h1v1h-1zM24 15h1v1h-1zM4 16h1v1h-1z"
    "M6 16h1v1h-1zM7 16h1v1h-1zM10 16h1v1h-1zM11 16h1v1h-1zM14 16h1v1h-1zM15 16h1v1h-1z"
    "M17 16h1v1h-1zM20 16h1v1h-1zM21 16h1v1h-1zM22 16h1v1h-1zM24 16h1v1h-1zM12 17h1v1h-1z"
    "M13 17h1v1h-1zM17 17h1v1h-1zM21 17h1v1h-1zM24 17h1v1h-1zM4 18h1v1h-1zM5 18h1v1h-1z"
    "M6 18h1v1h-1zM7 18h1v1h-1zM8 18h1v1h-1zM9 18h1v1h-1zM10 18h1v1h-1zM17 18h1v1h-1z"
    "M18 18h1v1h-1zM20 18h1v1h-1zM4 19h1v1h-1zM10 19h1v1h-1zM14 19h1v1h-1zM15 19h1v1h-1z"
    "M16 19h1v1h-1zM17 19h1v1h-1zM18 19h1v1h-1zM19 19h1v1h-1zM22 19h1v1h-1zM24 19h1v1h-1z"
    "M4 20h1v1h-1zM6 20h1v1h-1zM7 20h1v1h-1zM8 20h1v1h-1zM10 20h1v1h-1zM15 20h1v1h-1z"
    "M18 20h1v1h-1zM20 20h1v1h-1zM22 20h1v1h-1zM23 20h1v1h-1zM24 20h1v1h-1zM4 21h1v1h-1z"
    "M6 21h1v1h-1zM7 21h1v1h-1zM8 21h1v1h-1zM10 21h1v1h-1zM12 21h1v1h-1zM13 21h1v1h-1z"
    "M14 21h1v1h-1zM17 21h1v1h-1zM19 21h1v1h-1zM20 21h1v1h-1zM23 21h1v1h-1zM4 22h1v1h-1z"
    "M6 22h1v1h-1zM7 22h1v1h-1zM8 22h1v1h-1zM10 22h1v1h-1zM12 22h1v1h-1zM15 22h1v1h-1z"
    "M17 22h1v1h-1zM21 22h1v1h-1zM4 23h1v1h-1zM10 23h1v1h-1zM12 23h1v1h-1zM13 23h1v1h-1z"
    "M15 23h1v1h-1zM16 23h1v1h-1zM18 23h1v1h-1zM19 23h1v1h-1zM24 23h1v1h-1zM4 24h1v1h-1z"
    "M5 24h1v1h-1zM6 24h1v1h-1zM7 24h1v1h-1zM8 24h1v1h-1zM9 24h1v1h-1zM10 24h1v1h-1z"
    "M12 24h1v1h-1zM14 24h1v1h-1zM15 24h1v1h-1zM16 24h1v1h-1zM20 24h1v1h-1zM21 24h1v1h-1z"
    "\"/></svg>";

// The lines of a terminal rendering, each split into its characters (a
// block character is 3 bytes of UTF-8, a space 1).
std::vector<std::vector<std::string>> terminalCharacters(const std::string& text) {
  // Starts with one empty line so that the first characters have a line to go into. Each line feed
  // opens the next line, so text ending in a line feed leaves an empty last entry.
  std::vector<std::vector<std::string>> lines(1);
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\n') {
      lines.emplace_back();
      ++i;
    } else {
      // Any byte of 0x80 or more is taken as the start of a three-byte character. That only splits
      // correctly because every non-ASCII character the rendering uses (U+2580, U+2584, U+2588) is
      // three bytes of UTF-8.
      const size_t len = static_cast<unsigned char>(text[i]) >= 0x80 ? 3 : 1;
      lines.back().push_back(text.substr(i, len));
      i += len;
    }
  }
  // The empty entry opened by the final line feed is checked, then dropped, so the result holds
  // only real lines.
  EXPECT_TRUE(lines.back().empty()) << "the last line ends with a line feed";
  lines.pop_back();
  return lines;
}

TEST(QrRender, TerminalOfAVersion1SymbolWhole) {
  // The second argument, 3, is the mask the whole-text examples were made with.
  const auto qr = EncodeQR("K7P3QX", 3);
  ASSERT_TRUE(qr.ok());
  // Version 1 is 21 modules square. With a border of 2 on each side, that gives 25 columns per
  // line and 25 rows, paired into (25 + 1) / 2 = 13 lines.
  ASSERT_EQ(qr->Size(), 21);
  const std::string text = qr->Terminal();
  EXPECT_EQ(text, kTerminalExample);

  const auto lines = terminalCharacters(text);
  ASSERT_EQ(lines.size(), 13u);
  for (const auto& line : lines) EXPECT_EQ(line.size(), 25u);
  // Light modules are inked, so a line of two light rows prints as 25 full blocks.
  for (const auto& ch : lines.front()) EXPECT_EQ(ch, kFullBlock);  // two quiet rows
  // The last line pairs row 22, the second border row, with a row 23 beyond the symbol; that row
  // is printed light as well.
  for (const auto& ch : lines.back()) EXPECT_EQ(ch, kFullBlock);   // rows 22 and 23
  // Lines end in a bare line feed, never CR LF.
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(QrRender, SvgOfAVersion1SymbolWhole) {
  const auto qr = EncodeQR("K7P3QX", 3);
  ASSERT_TRUE(qr.ok());
  const std::string svg = qr->SVG(240);
  EXPECT_EQ(svg, kSvgExample);
  // 29 = 21 modules plus a quiet zone of four on each side, where the terminal form has only two.
  EXPECT_NE(svg.find("viewBox=\"0 0 29 29\""), std::string::npos);
  // The top-left finder pattern makes module (0, 0) dark, so the first square sits at (4, 4) once
  // the quiet zone is added.
  EXPECT_NE(svg.find("d=\"M4 4h1v1h-1zM5 4h1v1h-1z"), std::string::npos);  // row 0, column 0 first
  // The whole SVG is one line.
  EXPECT_EQ(svg.find('\n'), std::string::npos);
}

// Every pair of an upper and a lower cell, and the quiet zone around them.
TEST(QrRender, TerminalCharacterForEachPairOfCells) {
  // Rows 0 and 1 give light/light, light/dark, dark/light, dark/dark.
  const QR qr(Matrix{{false, false, true, true},
                     {false, true, false, true},
                     {true, false, false, false},
                     {false, false, false, true}});
  // Full, upper-half and lower-half block, and space. Each stands for the inked (light) parts of
  // an upper and a lower cell.
  const std::string F = "\u2588", U = "\u2580", L = "\u2584", S = " ";
  // Traced for rows 0 and 1. Column 0 is light/light, giving F. Column 1 is light/dark, so only
  // the upper half is inked: U. Column 2 is dark/light: L. Column 3 is dark/dark: S. Each line
  // also carries two border columns of F on both sides.
  const std::string expected = F + F + F + F + F + F + F + F + "\n" +  // rows -2, -1
                               F + F + F + U + L + S + F + F + "\n" +  // rows 0, 1
                               F + F + L + F + F + U + F + F + "\n" +  // rows 2, 3
                               F + F + F + F + F + F + F + F + "\n";   // rows 4, 5
  // 4 rows plus 2 border rows above and below gives 8 rows, paired into 4 lines of 8 characters.
  EXPECT_EQ(qr.Terminal(), expected);
}

// A 3 × 3 matrix plus 8 quiet modules gives an 11-unit view box. The dark cells (0,0), (1,2),
// (2,1) and (2,2) become squares at (4,4), (6,5), (5,6) and (6,6), in row order.
TEST(QrRender, SvgOfAHandMadeSymbol) {
  const QR qr(Matrix{{true, false, false}, {false, false, true}, {false, true, true}});
  EXPECT_EQ(qr.SVG(100),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 11 11\" width=\"100\" "
            "height=\"100\" shape-rendering=\"crispEdges\"><rect width=\"11\" height=\"11\" "
            "fill=\"#fff\"/><path fill=\"#000\" d=\"M4 4h1v1h-1zM6 5h1v1h-1zM5 6h1v1h-1zM6 "
            "6h1v1h-1z\"/></svg>");
  const QR blank(Matrix{{false}});
  // A symbol with no dark module still gets its path element, with an empty d attribute.
  EXPECT_NE(blank.SVG(10).find("<path fill=\"#000\" d=\"\"/>"), std::string::npos);
}

// The width and height attributes stay at the requested pixels, while the view box grows with the
// module count.
TEST(QrRender, SvgSizeIsPxWhateverTheVersion) {
  const auto small = EncodeQR("a", 3);
  // 1273 bytes is the most that version 25 carries in byte mode: (10208 − 4 − 16) / 8 = 1273. The
  // symbol is then 117 modules, and 117 + 8 = 125 units.
  const auto big = EncodeQR(std::string(1273, 'z'), 3);
  ASSERT_TRUE(small.ok() && big.ok());
  for (const QR* qr : {&*small, &*big}) {
    const std::string svg = qr->SVG(240);
    EXPECT_NE(svg.find(" width=\"240\" height=\"240\" "), std::string::npos);
  }
  EXPECT_NE(big->SVG(240).find("viewBox=\"0 0 125 125\""), std::string::npos);
  EXPECT_NE(big->SVG(240).find("<rect width=\"125\" height=\"125\" fill=\"#fff\"/>"), std::string::npos);
}

// A version-25 rendering read back cell by cell gives the symbol again, with
// light quiet zone all round.
TEST(QrRender, TerminalOfVersion25ReadsBack) {
  // 1273 bytes fill version 25: n = 117.
  const auto qr = EncodeQR(std::string(1273, '\x93'), 3);
  ASSERT_TRUE(qr.ok());
  const int n = qr->Size();
  const auto lines = terminalCharacters(qr->Terminal());
  // 117 rows plus 4 border rows is 121 rows, paired into (117 + 5) / 2 = 61 lines. The last line's
  // lower row lies outside everything and is light.
  ASSERT_EQ(lines.size(), static_cast<size_t>((n + 5) / 2));
  // Any position outside the symbol, whether quiet zone or the extra row, counts as light.
  const auto dark = [&](int r, int c) { return r >= 0 && r < n && c >= 0 && c < n && qr->Modules()[r][c]; };
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].size(), static_cast<size_t>(n + 4)) << i;
    // Line i pairs rows −2 + 2i and −1 + 2i; column k of the line is module column k − 2.
    const int top = -2 + 2 * static_cast<int>(i);
    for (int k = 0; k < n + 4; ++k) {
      const std::string& ch = lines[i][static_cast<size_t>(k)];
      // Ink marks light, so the upper cell is dark when the upper half is blank: a space or a
      // lower-half block.
      const bool upperDark = ch == " " || ch == "\u2584";
      const bool lowerDark = ch == " " || ch == "\u2580";
      // No other character may appear.
      ASSERT_TRUE(ch == " " || ch == "\u2584" || ch == "\u2580" || ch == kFullBlock);
      EXPECT_EQ(upperDark, dark(top, k - 2)) << top << "," << k - 2;
      EXPECT_EQ(lowerDark, dark(top + 1, k - 2)) << top + 1 << "," << k - 2;
    }
  }
}

// The path of a version-25 rendering holds one unit square per dark module,
// in row order, offset by the quiet zone.
TEST(QrRender, SvgOfVersion25ReadsBack) {
  const auto qr = EncodeQR(std::string(1000, 'Q'), 3);
  ASSERT_TRUE(qr.ok());
  const std::string svg = qr->SVG(240);
  const std::string open = "<path fill=\"#000\" d=\"";
  const size_t from = svg.find(open);
  ASSERT_NE(from, std::string::npos);
  std::string expected;
  for (int r = 0; r < qr->Size(); ++r) {
    for (int c = 0; c < qr->Size(); ++c) {
      if (qr->Modules()[r][c]) {
        // The same square form as in the whole-text example, offset by the four-module quiet zone.
        expected += "M" + std::to_string(c + 4) + " " + std::to_string(r + 4) + "h1v1h-1z";
      }
    }
  }
  // Everything after the path's opening quote must be exactly these squares and the closing tags,
  // so nothing is drawn apart from the dark modules.
  EXPECT_EQ(svg.substr(from + open.size()), expected + "\"/></svg>");
}

}  // namespace
}  // namespace brimol
