/*
 * Checks on one table that hasControlCharacter and withoutControlCharacters agree: control
 * characters are found and removed, while the space and UTF-8 are kept.
 */
#include "common/control_characters.h"

#include <gtest/gtest.h>

#include <string>

namespace brimol {
namespace {

TEST(ControlCharactersTest, FoundAndDropped) {
  struct Case {
    std::string text;
    bool has;
    std::string without;
  };
  // The NUL case is given its length, 8, so the zero byte stays inside the string. 0x1F is the
  // last byte dropped and 0x20, the space, is the first kept.
  const Case cases[] = {
      {"plain text", false, "plain text"},
      {"", false, ""},
      {"a\r\nb", true, "ab"},
      {"tab\there", true, "tabhere"},
      {std::string("nul\0byte", 8), true, "nulbyte"},
      {"del\x7f", true, "del"},
      {"\x1f\x20", true, " "},
      // UTF-8 is kept whole.
      {"— Brimol · Office", false, "— Brimol · Office"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hasControlCharacter(c.text), c.has) << c.without;
    EXPECT_EQ(withoutControlCharacters(c.text), c.without) << c.without;
  }
}

}  // namespace
}  // namespace brimol
