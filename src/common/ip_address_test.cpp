/*
 * Tests parseIpv6 on every text form and on texts it must refuse. It also tests isLoopbackAddress
 * over IPv4, IPv6 and mapped forms, and checks that ipLess orders IPv4 by bytes and everything
 * else as text.
 */
#include "common/ip_address.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

TEST(ParseIpv6Test, ReadsEveryTextForm) {
  struct Case {
    const char* text;
    Ipv6Address want;
  };
  const Case cases[] = {
      {"::", {}},
      {"::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"0:0:0:0:0:0:0:1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"fe80::1:abcd", {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xab, 0xcd}},
      {"2001:DB8::", {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"::ffff:127.0.0.1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}},
      {"1:2:3:4:5:6:7:8", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
      {"1:2:3:4:5:6:1.2.3.4", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1, 2, 3, 4}},
  };
  // Each case compares all 16 bytes, so a group placed on the wrong side of "::" shows up.
  for (const Case& c : cases) {
    const auto got = parseIpv6(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseIpv6Test, RefusesWhatIsNoAddress) {
  // Each text fails one rule: too few or too many groups, a second "::", "::" with eight groups
  // beside it, a five-digit group, a non-hex letter, a zone, brackets, a bad IPv4 tail, plain IPv4
  // (one dotted part is only two groups), or a lone colon at either end.
  for (const char* text : {"", ":", ":::", "1::2::3", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "1::2:3:4:5:6:7:8",
                           "12345::", "g::1", "::1%eth0", "[::1]", "::ffff:127.0.0.256", "1.2.3.4", "::1:", ":1::"}) {
    EXPECT_FALSE(parseIpv6(text)) << text;
  }
}

TEST(IsLoopbackAddressTest, KnowsThisComputerInEveryForm) {
  struct Case {
    const char* text;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:7f00:1", true},
      {"128.0.0.1", false},
      {"192.168.77.50", false},
      {"::ffff:192.168.77.50", false},
      {"::2", false},
      {"::", false},
      {"::127.0.0.1", false},
      {"localhost", false},
      {"", false},
      {"127.0.0.1:80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isLoopbackAddress(c.text), c.loopback) << c.text;
}

TEST(IpLessTest, OrdersIpv4ByBytesAndOtherTextsAsText) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  const Case cases[] = {
      {"192.168.1.9", "192.168.1.10", true},
      {"192.168.1.10", "192.168.1.9", false},
      {"192.168.1.10", "192.168.1.100", true},
      {"192.168.1.100", "192.168.2.1", true},
      {"10.0.0.200", "9.255.255.255", false},  // the first byte decides
      {"9.255.255.255", "10.0.0.0", true},
      {"192.168.1.9", "192.168.1.9", false},  // equal is not less
      {"0.0.0.0", "255.255.255.255", true},
      // IPv4-mapped IPv6 counts as IPv4, in either text form.
      {"::ffff:192.168.1.9", "192.168.1.10", true},
      {"192.168.1.10", "::ffff:192.168.1.9", false},
      {"::ffff:c0a8:109", "192.168.1.10", true},
      {"192.168.1.9", "::ffff:192.168.1.9", false},  // the same bytes
      {"::ffff:192.168.1.9", "192.168.1.9", false},
      // Anything else compares as text, byte by byte.
      {"192.168.1.10", "fe80::1", true},
      {"fe80::1", "192.168.1.10", false},
      {"fe80::10", "fe80::9", true},
      {"::192.168.1.9", "192.168.1.10", false},  // IPv4-compatible is not mapped: ':' after '1'
      {"192.168.1.10", "192.168.1.9x", true},
      {"192.168.01.9", "192.168.1.10", true},  // a leading zero is no IPv4 text
      {"", "1.2.3.4", true},
      {"1.2.3.4", "", false},
      {"", "", false},
      {"B", "a", true},
      {"host.local", "host.local", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ipLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

}  // namespace
}  // namespace brimol
