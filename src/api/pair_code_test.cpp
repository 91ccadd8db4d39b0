#include "api/pair_code.h"

#include <map>

#include <gtest/gtest.h>

namespace brimol {
namespace {

// Many draws: every character lands only inside the alphabet, every one of
// the 32 shows at every position, and none is far more or less frequent
// than the others (a modulo-biased draw over an alphabet of another size, a
// stuck position or a narrowed source would show here).
TEST(PairCodeTest, DrawsEveryAlphabetCharacterAtEveryPosition) {
  constexpr int kDraws = 4000;
  std::map<char, int> total;
  std::map<char, int> perPosition[kPairCodeLength];
  for (int i = 0; i < kDraws; ++i) {
    const std::string code = drawPairCode();
    ASSERT_EQ(code.size(), kPairCodeLength) << code;
    for (size_t p = 0; p < code.size(); ++p) {
      ASSERT_NE(kPairCodeAlphabet.find(code[p]), std::string_view::npos) << code;
      ++total[code[p]];
      ++perPosition[p][code[p]];
    }
  }
  // Expected count 750 per character, standard deviation about 27: a bound
  // of 6 deviations fails a fair source about once in a hundred million runs.
  constexpr double kExpected = double(kDraws) * kPairCodeLength / 32;
  for (char c : kPairCodeAlphabet) {
    EXPECT_NEAR(total[c], kExpected, 160) << c;
    for (size_t p = 0; p < kPairCodeLength; ++p) EXPECT_GT(perPosition[p][c], 0) << c << " at " << p;
  }
  EXPECT_EQ(total.size(), 32u);
}

TEST(PairCodeTest, AlphabetHasNoLookAlikes) {
  EXPECT_EQ(kPairCodeAlphabet.size(), 32u);
  for (char c : std::string_view("01IO")) EXPECT_EQ(kPairCodeAlphabet.find(c), std::string_view::npos) << c;
}

TEST(PairCodeTest, PrettyCodeHyphenatesSixCharactersOnly) {
  struct Case {
    const char* code;
    const char* pretty;
  };
  const Case cases[] = {
      {"ABCDEF", "ABC-DEF"}, {"K7M2QZ", "K7M-2QZ"}, {"", ""}, {"ABCDE", "ABCDE"}, {"ABCDEFG", "ABCDEFG"},
  };
  for (const Case& c : cases) EXPECT_EQ(prettyCode(c.code), c.pretty) << c.code;
}

TEST(PairCodeTest, NormalisationOfTypedCodes) {
  struct Case {
    const char* typed;
    const char* code;
  };
  const Case cases[] = {
      {"ABCDEF", "ABCDEF"},
      {"abcdef", "ABCDEF"},
      {"AbC-dEf", "ABCDEF"},
      {"  ABC-DEF  ", "ABCDEF"},
      {"\tabc-def\r\n", "ABCDEF"},
      {"A-B-C-D-E-F", "ABCDEF"},
      {"--abc---def--", "ABCDEF"},
      {"ABC DEF", "ABC DEF"},  // white space inside is kept, so this is no code
      {"", ""},
      {" - ", ""},
      {"-", ""},
      {"äbc", "äBC"},  // only ASCII letters change case
  };
  for (const Case& c : cases) EXPECT_EQ(normalizedPairCode(c.typed), c.code) << '"' << c.typed << '"';
}

}  // namespace
}  // namespace brimol
