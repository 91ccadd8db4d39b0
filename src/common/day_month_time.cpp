/*
 * Formats the instant's civil fields in its own zone: month 1 to 12 picks kMonths[month - 1], and
 * the seconds are dropped.
 */
#include "common/day_month_time.h"

#include <fmt/core.h>

namespace brimol {

std::string dayMonthTime(const Instant& t) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const Instant::Civil c = t.civil();
  return fmt::format("{:02} {} {:02}:{:02}", c.day, kMonths[c.month - 1], c.hour, c.minute);
}

}  // namespace brimol
