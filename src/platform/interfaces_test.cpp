#include "platform/interfaces.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

TEST(RealInterfacesTest, ListsLoopbackWithItsAddressAndMask) {
  auto list = RealInterfaces().list();
  ASSERT_TRUE(list.ok()) << list.error().message();
  const NetInterface* lo = nullptr;
  for (const NetInterface& i : *list) {
    if (i.name == "lo") lo = &i;
  }
  ASSERT_NE(lo, nullptr);
  EXPECT_TRUE(lo->loopback);
  EXPECT_TRUE(lo->hardwareAddress.empty());
  bool found = false;
  for (const InterfaceAddress& a : lo->addresses) {
    if (a.ipv4 && a.address == 0x7F000001) {
      found = true;
      EXPECT_EQ(a.mask, 0xFF000000u);
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace brimol
