#include "notify/quiet_hours.h"
#include "testing/manual_clock.h"

#include <gtest/gtest.h>

namespace brimol {
namespace {

// 7 March 2026 at hh:mm local time in a zone `offset` seconds east of UTC.
// The zone is not UTC, so that a check against the UTC hour would fail.
Instant localTime(int hour, int minute, int32_t offset = 5 * 3600 + 1800) {
  const int64_t localSeconds = daysFromCivil(2026, 3, 7) * 86400 + hour * 3600 + minute * 60;
  return Instant::fromUnix(localSeconds - offset, 0, offset);
}

TEST(QuietHoursTest, Table) {
  struct Case {
    QuietHours quiet;
    std::string severity;
    int hour, minute;
    bool held;
  };
  const QuietHours overnight{true, 22, 7};
  const QuietHours office{true, 9, 17};
  const QuietHours allDay{true, 5, 5};
  const Case cases[] = {
      // 22 to 7: 22:00 to 06:59, past midnight.
      {overnight, "warn", 23, 30, true},
      {overnight, "warn", 6, 59, true},
      {overnight, "warn", 7, 0, false},
      {overnight, "warn", 21, 59, false},
      {overnight, "warn", 22, 0, true},
      {overnight, "info", 0, 0, true},
      {overnight, "critical", 23, 30, false},
      // 9 to 17: 09:00 to 16:59, within the day.
      {office, "info", 8, 59, false},
      {office, "info", 9, 0, true},
      {office, "info", 16, 59, true},
      {office, "info", 17, 0, false},
      {office, "critical", 12, 0, false},
      // Equal hours: all day.
      {allDay, "info", 0, 0, true},
      {allDay, "warn", 4, 59, true},
      {allDay, "warn", 5, 0, true},
      {allDay, "info", 23, 59, true},
      {allDay, "critical", 12, 0, false},
      // Only exactly "critical" passes.
      {allDay, "Critical", 12, 0, true},
      {allDay, "", 12, 0, true},
      // Off: nothing is held.
      {{false, 22, 7}, "warn", 23, 30, false},
      {{false, 5, 5}, "info", 12, 0, false},
      // The hours are compared as they are, whatever their range.
      {{true, 0, 24}, "info", 23, 0, true},
      {{true, 30, 40}, "info", 23, 0, false},
      {{true, -1, 3}, "info", 2, 0, true},
      {{true, -1, 3}, "info", 3, 0, false},
  };
  for (const Case& c : cases) {
    ManualClock clock(localTime(c.hour, c.minute));
    EXPECT_EQ(heldBack(c.quiet, c.severity, clock), c.held)
        << "quiet " << c.quiet.on << " " << c.quiet.from << "-" << c.quiet.to << ", " << c.severity << " at " << c.hour
        << ":" << c.minute;
  }
}

// The local hour counts, not the UTC one: 23:30 UTC is 05:00 at +05:30.
TEST(QuietHoursTest, LocalHourOfTheClock) {
  const QuietHours overnight{true, 22, 7};
  const Instant utc2330 = Instant::fromUnix(daysFromCivil(2026, 3, 7) * 86400 + 23 * 3600 + 1800, 0);
  EXPECT_TRUE(heldBack(overnight, "warn", ManualClock(utc2330)));
  EXPECT_TRUE(heldBack(overnight, "warn", ManualClock(utc2330.inZone(5 * 3600 + 1800))));
  EXPECT_FALSE(heldBack(overnight, "warn", ManualClock(utc2330.inZone(9 * 3600))));   // 08:30
  EXPECT_FALSE(heldBack(overnight, "warn", ManualClock(utc2330.inZone(-4 * 3600))));  // 19:30
}

}  // namespace
}  // namespace brimol
