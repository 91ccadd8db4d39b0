#include "common/utf8_prefix.h"

#include <gtest/gtest.h>

#include <string>

namespace brimol {
namespace {

TEST(Utf8PrefixTest, CutsBeforeTheCharacterThatCrossesTheLimit) {
  struct Case {
    std::string text;
    size_t maxBytes;
    std::string prefix;
  };
  const Case cases[] = {
      {"", 4, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"abc", 0, ""},
      // "é" is two bytes, "€" three, "𝄞" four.
      {"aé", 2, "a"},
      {"aé", 3, "aé"},
      {"a€", 2, "a"},
      {"a€", 3, "a"},
      {"a€", 4, "a€"},
      {"a𝄞b", 2, "a"},
      {"a𝄞b", 4, "a"},
      {"a𝄞b", 5, "a𝄞"},
      {"𝄞", 3, ""},
      {"ééé", 5, "éé"},
      // Not UTF-8: four or more continuation bytes at the cut, or
      // continuation bytes with no first byte before them.
      {"a\x80\x80\x80\x80\x80", 5, "a\x80\x80\x80\x80"},
      {"\x80\x80z", 1, "\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8Prefix(c.text, c.maxBytes), c.prefix) << "\"" << c.text << "\" to " << c.maxBytes;
  }
}

}  // namespace
}  // namespace brimol
