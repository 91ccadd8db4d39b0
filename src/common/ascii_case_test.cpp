#include "common/ascii_case.h"

#include <gtest/gtest.h>

#include <string>

namespace brimol {
namespace {

TEST(AsciiCaseTest, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"_BRIMOL._TCP.LOCAL.", "_brimol._tcp.local.", true},
      {"MiXeD", "mixed", true},
      {"", "", true},
      // The neighbours of A and Z, and of a and z, are not letters.
      {"@[", "`{", false},
      {"AZ", "az", true},
      // UTF-8 is compared byte for byte: É is not é.
      {"\xC3\x89", "\xC3\xA9", false},
      {"caf\xC3\xA9", "CAF\xC3\xA9", true},
      {"abc", "abcd", false},
      {"abc", "abd", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equalsIgnoringAsciiCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace brimol
