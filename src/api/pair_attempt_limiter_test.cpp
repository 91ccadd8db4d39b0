#include "api/pair_attempt_limiter.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/manual_clock.h"

namespace brimol {
namespace {

using namespace std::chrono_literals;

TEST(PairAttemptLimiterTest, IPv4MappedAddressesCountAsTheirIPv4Address) {
  struct Case {
    const char* peer;
    const char* counted;
  };
  const Case cases[] = {
      {"::ffff:192.168.1.20", "192.168.1.20"},
      {"::FFFF:10.0.0.1", "10.0.0.1"},
      {"192.168.1.20", "192.168.1.20"},
      {"fe80::1", "fe80::1"},
      {"2001:db8::ffff:1", "2001:db8::ffff:1"},
      {"::ffff:c0a8:114", "::ffff:c0a8:114"},  // not in dotted form: left as it is
      {"::ffff:", "::ffff:"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pairAttemptAddress(c.peer), c.counted) << c.peer;
}

std::string testAddress(size_t i) { return "2001:db8::" + std::to_string(i); }

// A host with many IPv6 addresses fills the table; it stays at its bound,
// a new address is then held to the bound for all alone, and addresses
// quiet for a window are forgotten.
TEST(PairAttemptLimiterTest, TheTableOfAddressesIsBounded) {
  ManualClock clock(*Instant::parse("2026-12-15T14:00:00Z"));
  PairAttemptLimiter limiter;
  // The first 60 addresses fill the bound for all at t = 0.
  for (size_t i = 0; i < kMaxPairAttemptsInAll; ++i) ASSERT_TRUE(limiter.admit(testAddress(i), clock.steadyNow())) << i;
  clock.advance(30s);
  // The rest of the table, refused by the bound for all but counted.
  for (size_t i = kMaxPairAttemptsInAll; i < kMaxCountedPairAddresses; ++i) {
    ASSERT_FALSE(limiter.admit(testAddress(i), clock.steadyNow())) << i;
  }
  EXPECT_EQ(limiter.countedAddresses(), kMaxCountedPairAddresses);
  clock.advance(29s);
  // The first 60 addresses again, so that none is quiet at 60 s.
  for (size_t i = 0; i < kMaxPairAttemptsInAll; ++i) {
    ASSERT_FALSE(limiter.admit(testAddress(i), clock.steadyNow())) << i;
  }
  clock.advance(1s);  // t = 60 s: the attempts let through at t = 0 no longer count

  // A new address is not counted alone: more than ten of its attempts pass.
  const std::string newcomer = "2001:db8::ffff:1";
  for (size_t i = 0; i <= kMaxPairAttemptsPerAddress; ++i) {
    EXPECT_TRUE(limiter.admit(newcomer, clock.steadyNow())) << "attempt " << i + 1;
  }
  EXPECT_EQ(limiter.countedAddresses(), kMaxCountedPairAddresses);

  clock.advance(60s);  // every address is quiet now
  EXPECT_TRUE(limiter.admit(newcomer, clock.steadyNow()));
  EXPECT_EQ(limiter.countedAddresses(), 1u);
}

}  // namespace
}  // namespace brimol
