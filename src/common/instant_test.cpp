/*
 * Tests Instant and durationText. For Instant it covers: the zero instant's text; round trips of
 * text and parse over the epoch, fractions, offsets, a leap day, a time before 1970 and year 9999;
 * parsing of any fraction length or offset; refusal of malformed text with an error naming RFC
 * 3339; comparison that ignores the zone; and carries and saturation in arithmetic.
 */
#include "common/instant.h"

#include <gtest/gtest.h>

#include "common/duration_text.h"

namespace brimol {
namespace {

TEST(InstantTest, ZeroInstantIsFirstSecondOfYearOne) {
  Instant zero;
  EXPECT_TRUE(zero.isZero());
  EXPECT_EQ(zero.text(), "0001-01-01T00:00:00Z");
  auto parsed = Instant::parse("0001-01-01T00:00:00Z");
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(parsed->isZero());
}

TEST(InstantTest, TextDropsTrailingFractionZerosAndWritesTheOffset) {
  struct Row {
    int64_t seconds;
    int32_t nanos;
    int32_t offset;
    const char* text;
  } rows[] = {
      {0, 0, 0, "1970-01-01T00:00:00Z"},
      {1781517600, 0, 0, "2026-06-15T10:00:00Z"},
      {1781517600, 500000000, 0, "2026-06-15T10:00:00.5Z"},
      {1781517600, 123456789, 0, "2026-06-15T10:00:00.123456789Z"},
      {1781517600, 1000, 0, "2026-06-15T10:00:00.000001Z"},
      {1781517600, 0, 3600, "2026-06-15T11:00:00+01:00"},
      {1781517600, 0, -5 * 3600 - 1800, "2026-06-15T04:30:00-05:30"},
      {1781517600, 0, 14 * 3600, "2026-06-16T00:00:00+14:00"},
      {951782400, 0, 0, "2000-02-29T00:00:00Z"},
      {-1, 999999999, 0, "1969-12-31T23:59:59.999999999Z"},
      {253402300799, 0, 0, "9999-12-31T23:59:59Z"},
  };
  for (const Row& r : rows) {
    // Each row is written and then parsed back. Seconds, nanos and offset must all survive, which
    // shows the offset is kept and dropping trailing zeros loses no value.
    const Instant t = Instant::fromUnix(r.seconds, r.nanos, r.offset);
    EXPECT_EQ(t.text(), r.text) << r.seconds << " " << r.nanos << " " << r.offset;
    auto back = Instant::parse(r.text);
    ASSERT_TRUE(back.ok()) << r.text;
    EXPECT_EQ(back->unixSeconds(), r.seconds) << r.text;
    EXPECT_EQ(back->nanos(), r.nanos) << r.text;
    EXPECT_EQ(back->offsetSeconds(), r.offset) << r.text;
  }
}

TEST(InstantTest, ParseAcceptsAnyFractionLengthAndOffset) {
  struct Row {
    const char* text;
    int64_t seconds;
    int32_t nanos;
  } rows[] = {
      {"2026-12-15T10:00:00.1Z", 1797328800, 100000000},
      {"2026-12-15T10:00:00.000000001Z", 1797328800, 1},
      {"2026-12-15T10:00:00.1234567891234Z", 1797328800, 123456789},  // past ns: dropped
      {"2026-12-15T11:00:00+01:00", 1797328800, 0},
      {"2026-12-15T05:00:00-05:00", 1797328800, 0},
      {"2026-12-15T10:00:00.25+00:00", 1797328800, 250000000},
  };
  for (const Row& r : rows) {
    auto t = Instant::parse(r.text);
    ASSERT_TRUE(t.ok()) << r.text;
    EXPECT_EQ(t->unixSeconds(), r.seconds) << r.text;
    EXPECT_EQ(t->nanos(), r.nanos) << r.text;
  }
}

TEST(InstantTest, ParseRejectsMalformedText) {
  // Each text breaks one rule: it lacks a time or zone, uses a space for 'T', has an impossible
  // month, day, hour, minute or second, puts a leap day in a non-leap year, has an empty fraction,
  // gives an offset without a colon, has trailing text, has a short year or month, uses offset
  // hour 24, or is wrapped in quotes.
  for (const char* text :
       {"", "2026-12-15", "2026-12-15T10:00:00", "2026-12-15 10:00:00Z", "2026-13-01T00:00:00Z", "2026-02-29T00:00:00Z",
        "2026-12-32T00:00:00Z", "2026-12-15T24:00:00Z", "2026-12-15T10:60:00Z", "2026-12-15T10:00:60Z",
        "2026-12-15T10:00:00.Z", "2026-12-15T10:00:00+0100", "2026-12-15T10:00:00Zjunk", "26-12-15T10:00:00Z",
        "2026-1-15T10:00:00Z", "2026-12-15T10:00:00+24:00", "\"2026-12-15T10:00:00Z\""}) {
    auto t = Instant::parse(text);
    EXPECT_FALSE(t.ok()) << text;
    // The guard means error() is read only from a failed result.
    if (!t.ok()) {
      EXPECT_NE(t.error().message().find("RFC 3339"), std::string::npos);
    }
  }
}

TEST(InstantTest, ComparesTheMomentNotTheZone) {
  const Instant utc = Instant::fromUnix(1000, 0, 0);
  const Instant east = utc.inZone(7200);
  // inZone changes only the offset, so the two compare equal while their texts differ.
  EXPECT_EQ(utc, east);
  EXPECT_NE(utc.text(), east.text());
  EXPECT_LT(utc, utc.plus(std::chrono::nanoseconds(1)));
  EXPECT_LT(Instant(), utc);
}

TEST(InstantTest, ArithmeticCarriesAcrossSecondsBothWays) {
  const Instant t = Instant::fromUnix(100, 900000000);
  // 900 ms plus 200 ms carries into second 101, and minus 950 ms borrows from second 100, landing
  // on 99.95.
  EXPECT_EQ(t.plus(std::chrono::milliseconds(200)), Instant::fromUnix(101, 100000000));
  EXPECT_EQ(t.plus(-std::chrono::milliseconds(950)), Instant::fromUnix(99, 950000000));
  EXPECT_EQ(t.plus(-std::chrono::hours(168)).unixSeconds(), 100 - 168 * 3600);
  // From 99.95 s to 100.9 s is 950 ms.
  EXPECT_EQ(t.since(Instant::fromUnix(99, 950000000)), std::chrono::milliseconds(950));
  // From "never" the span does not fit in nanoseconds; it saturates instead of wrapping.
  EXPECT_EQ(t.since(Instant()), std::chrono::nanoseconds::max());
}

TEST(DurationTextTest, WritesHoursMinutesSecondsWithoutDays) {
  struct Row {
    int64_t seconds;
    const char* text;
  } rows[] = {{0, "0s"},        {45, "45s"},      {240, "4m0s"},       {150, "2m30s"},
              {3605, "1h0m5s"}, {3900, "1h5m0s"}, {96000, "26h40m0s"}, {-45, "-45s"}};
  // 3605 shows that a zero minute between hours and seconds is still written ("1h0m5s"), and 96000
  // stays in hours ("26h40m0s").
  for (const Row& r : rows) EXPECT_EQ(durationText(std::chrono::seconds(r.seconds)), r.text);
}

}  // namespace
}  // namespace brimol
