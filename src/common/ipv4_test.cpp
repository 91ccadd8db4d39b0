/*
 * Checks the IPv4 helpers on sample values, including that prefixLength undoes maskOfPrefixLength
 * for every length from 0 to 32 in the table.
 */
#include "common/ipv4.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

TEST(Ipv4Test, PrefixLengthOfContiguousMasksOnly) {
  EXPECT_EQ(prefixLength(0xFFFFFF00), 24);
  EXPECT_EQ(prefixLength(0xFFFFFFFF), 32);
  EXPECT_EQ(prefixLength(0), 0);
  // A hole in the ones, or ones that do not lead, makes a mask non-contiguous, and prefixLength
  // reports that as 0.
  EXPECT_EQ(prefixLength(0xFFFF00FF), 0);
  EXPECT_EQ(prefixLength(0x00FFFFFF), 0);
}

TEST(Ipv4Test, MaskOfPrefixLength) {
  const struct {
    int length;
    uint32_t mask;
  } cases[] = {
      {0, 0},           {1, 0x80000000}, {8, 0xFF000000}, {24, 0xFFFFFF00}, {31, 0xFFFFFFFE},
      {32, 0xFFFFFFFF}, {-1, 0},         {33, 0},         {255, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(maskOfPrefixLength(c.length), c.mask) << c.length;
    if (c.length >= 0 && c.length <= 32) {
      EXPECT_EQ(prefixLength(maskOfPrefixLength(c.length)), c.length) << c.length;
    }
  }
}

TEST(Ipv4Test, Ipv4TextBothWays) {
  EXPECT_EQ(dottedQuad(0xC0A80101), "192.168.1.1");
  EXPECT_EQ(parseIpv4("192.168.1.1"), 0xC0A80101u);
  EXPECT_EQ(parseIpv4("0.0.0.0"), 0u);
  // Each bad text breaks one rule: too few or too many parts, a part over 255, a leading zero,
  // trailing text, non-digits, an empty part or more than three digits.
  for (const char* bad : {"", "192.168.1", "192.168.1.1.1", "192.168.1.256", "192.168.01.1", "192.168.1.1 ", "a.b.c.d",
                          "fe80::1", "1..2.3", "1234.1.1.1"}) {
    EXPECT_FALSE(parseIpv4(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace brimol
