/*
 * Checks quotedText against a table of inputs and their expected quoted forms, then escapedText on
 * a few composed texts. The raw string literals hold the expected output byte for byte, so each
 * backslash in them is one that the function wrote.
 */
#include "common/quoted_text.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

TEST(QuotedTextTest, EscapesWhatCouldBreakOrDisguiseALine) {
  struct Case {
    std::string text;
    const char* quoted;
  };
  // Malformed UTF-8 (a stray 0xff, a cut three-byte sequence, an overlong form, an encoded
  // surrogate) comes out as one \xNN per byte, because decodeUtf8 rejects the sequence and only
  // its first byte is consumed before decoding starts again at the next.
  const Case cases[] = {
      {"", R"("")"},
      {"Anna's iPhone", R"("Anna's iPhone")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(C:\phone)", R"("C:\\phone")"},
      {"a\nb\r\tc", R"("a\nb\r\tc")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"esc\x1b[31m", R"("esc\x1b[31m")"},
      {"del\x7f", R"("del\x7f")"},
      {"Zoë’s Pixel 日本", R"("Zoë’s Pixel 日本")"},
      {"c1\xc2\x85", R"("c1\u0085")"},
      {"line\xe2\x80\xa8sep", R"("line\u2028sep")"},
      {"rtl\xe2\x80\xaeoverride", R"("rtl\u202eoverride")"},
      {"zw\xe2\x80\x8bspace", R"("zw\u200bspace")"},
      {"\xef\xbb\xbf"
       "bom",
       R"("\ufeffbom")"},
      {"bad\xff", R"("bad\xff")"},
      {"trunc\xe6\x97", R"("trunc\xe6\x97")"},
      {"overlong\xc0\xaf", R"("overlong\xc0\xaf")"},
      {"surrogate\xed\xa0\x80", R"("surrogate\xed\xa0\x80")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quotedText(c.text), c.quoted) << c.quoted;
}

// Quotes stay bare so that a title can hold quoted names of its own, but a newline still becomes
// \n, so text that looks like a second dated log line stays on the first.
TEST(EscapedTextTest, EscapesAsQuotedTextButForQuotes) {
  EXPECT_EQ(escapedText("\"Gate\" is offline"), R"("Gate" is offline)");
  EXPECT_EQ(escapedText("Gate\n2026/12/17 10:00:00 paired with \"x\""), R"(Gate\n2026/12/17 10:00:00 paired with "x")");
  EXPECT_EQ(escapedText(std::string("a\\b\x1b[2J\0c", 9)), R"(a\\b\x1b[2J\x00c)");
  EXPECT_EQ(escapedText("rtl\xe2\x80\xaeoverride"), R"(rtl\u202eoverride)");
}

}  // namespace
}  // namespace brimol
