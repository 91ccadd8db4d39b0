/*
 * Table test for isHostAddress. Addresses and well-formed names pass. Texts the resolver reads as
 * IPv4 numbers fail, and so do bad labels, whitespace, shell and path characters, non-ASCII bytes,
 * zones and brackets. It then probes the label and name length limits at their edges.
 */
#include "common/host_address.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

TEST(IsHostAddressTest, AddressesAndHostNamesOnly) {
  struct Case {
    const char* text;
    bool host;
  };
  const Case cases[] = {
      {"192.168.1.20", true},
      {"fe80::1", true},
      {"::ffff:10.0.0.1", true},
      {"camera-1.local", true},
      {"NVR", true},
      {"camera.local.", true},
      {"a-1.b2", true},
      {"0x7f.example", true},
      {"1.2.3", false},  // the resolver reads these as IPv4 addresses
      {"0x7f.1", false},
      {"0x7f", false},
      {"2130706433", false},
      {"a..b", false},
      {".camera", false},
      {"camera..", false},
      {"camera-", false},
      {"cam.-era", false},
      {"cam_era", false},
      {"", false},
      {"-c", false},
      {"-camera", false},
      {"cam era", false},
      {"cam\tera", false},
      {"cam\nera", false},
      {"cam;rm", false},
      {"cam/../x", false},
      {"c\xc3\xa4mera", false},
      {"fe80::1%eth0", false},
      {"[::1]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isHostAddress(c.text), c.host) << c.text;
  EXPECT_TRUE(isHostAddress(std::string(63, 'a')));
  EXPECT_FALSE(isHostAddress(std::string(64, 'a')));
  const std::string label(63, 'a');
  // Three 63-byte labels, three dots and a 61-byte label make 189 + 3 + 61 = 253 bytes, the
  // longest name that passes. One more byte makes 254 and fails, while a trailing dot is not
  // counted.
  const std::string longest = label + "." + label + "." + label + "." + std::string(61, 'a');  // 253
  EXPECT_TRUE(isHostAddress(longest));
  EXPECT_TRUE(isHostAddress(longest + "."));
  EXPECT_FALSE(isHostAddress(longest + "a"));
}

}  // namespace
}  // namespace brimol
