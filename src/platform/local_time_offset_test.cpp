#include "platform/local_time_offset.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

TEST(LocalTimeOffsetTest, OffsetOfLocalReading) {
  const struct {
    const char* moment;  // RFC 3339, UTC
    Instant::Civil local;
    int32_t offset;
  } cases[] = {
      {"2024-07-01T12:00:00Z", {2024, 7, 1, 12, 0, 0}, 0},
      {"2024-07-01T12:00:00Z", {2024, 7, 1, 14, 0, 0}, 7200},     // CEST
      {"2024-07-01T12:00:00Z", {2024, 7, 1, 8, 0, 0}, -14400},    // EDT
      {"2024-07-01T12:00:00Z", {2024, 7, 1, 17, 30, 0}, 19800},   // India, half hours
      {"2024-07-01T12:00:00Z", {2024, 7, 1, 17, 45, 0}, 20700},   // Nepal
      {"2024-12-31T23:30:00Z", {2025, 1, 1, 0, 30, 0}, 3600},     // across a new year
      {"2024-03-01T03:00:00Z", {2024, 2, 29, 17, 0, 0}, -36000},  // back across a leap day
      {"2024-01-01T00:00:00Z", {2024, 1, 1, 14, 0, 0}, 50400},    // Kiribati, +14
      {"2024-01-01T11:00:00Z", {2024, 1, 1, 0, 0, 0}, -39600},    // Niue, -11
      {"1969-12-31T23:59:59Z", {1970, 1, 1, 0, 59, 59}, 3600},    // before the epoch
  };
  for (const auto& c : cases) {
    auto moment = Instant::parse(c.moment);
    ASSERT_TRUE(moment) << c.moment;
    EXPECT_EQ(offsetOfLocalReading(moment->unixSeconds(), c.local), c.offset) << c.moment;
  }
}

}  // namespace
}  // namespace brimol
