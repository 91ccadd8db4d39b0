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
      {"1.2.3", true},  // a host name as far as the text goes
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
  EXPECT_TRUE(isHostAddress(std::string(253, 'a')));
  EXPECT_FALSE(isHostAddress(std::string(254, 'a')));
}

}  // namespace
}  // namespace brimol
