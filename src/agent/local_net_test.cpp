/*
 * Checks that hosts() returns the right count and first and last address for each prefix in a
 * table, including blocks wider than /22 and blocks too small to hold hosts. Also checks that the
 * JSON form writes its five keys in order and leaves out address and mask.
 */
#include "agent/local_net.h"
#include "common/ipv4.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

// Builds a record with only address and mask set, which is all hosts() reads. Prefix 0 is handled
// apart because shifting a 32-bit value by 32 is not allowed.
LocalNet net(const char* ip, int prefix) {
  LocalNet n;
  n.address = *parseIpv4(ip);
  n.mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  return n;
}

TEST(LocalNetTest, HostsCoverTheBlockWithoutNetworkAndBroadcast) {
  struct Row {
    const char* ip;
    int prefix;
    size_t count;
    const char* first;
    const char* last;
  } rows[] = {
      {"192.168.1.23", 24, 254, "192.168.1.1", "192.168.1.254"},
      {"172.16.5.9", 16, 1022, "172.16.4.1", "172.16.7.254"},  // wider than /22: the /22 only
      {"10.0.0.77", 22, 1022, "10.0.0.1", "10.0.3.254"},
      {"192.168.1.6", 30, 2, "192.168.1.5", "192.168.1.6"},
      {"192.168.1.6", 31, 0, nullptr, nullptr},
      {"192.168.1.6", 32, 0, nullptr, nullptr},
  };
  for (const Row& r : rows) {
    const auto hosts = net(r.ip, r.prefix).hosts();
    ASSERT_EQ(hosts.size(), r.count) << r.ip << "/" << r.prefix;
    // Rows that expect no hosts skip front() and back(), which must not be called on an empty
    // vector.
    if (r.count == 0) continue;
    EXPECT_EQ(hosts.front(), r.first);
    EXPECT_EQ(hosts.back(), r.last);
  }
  LocalNet oddMask;
  oddMask.address = *parseIpv4("192.168.1.23");
  oddMask.mask = 0xFFFF00FF;  // not contiguous: counts as /0, so the /22 is swept
  EXPECT_EQ(oddMask.hosts().size(), 1022u);
}

TEST(LocalNetTest, JsonFormHasTheFiveKeysInOrder) {
  // The address and mask are zero here and do not appear in the expected text.
  LocalNet n{"eth0", "192.168.1.23", "192.168.1.0/24", "192.168.1.1", "3C:52:82:0A:1B:FF", 0, 0};
  JsonWriter out;
  encodeJson(out, n);
  EXPECT_EQ(out.text(), R"({"iface":"eth0","ip":"192.168.1.23","subnet":"192.168.1.0/24",)"
                        R"("gateway":"192.168.1.1","mac":"3C:52:82:0A:1B:FF"})");
}

}  // namespace
}  // namespace brimol
