// Quiet hours: a daily period in which notifications other than critical
// ones are held back.
#pragma once

#include <string>

#include "platform/clock.h"

namespace brimol {

struct QuietHours {
  bool on = false;
  int from = 0;  // first quiet hour of the day, local time
  int to = 0;    // first hour after the period; compared as it is, not limited to 0..23
};

// Whether `hour` (0..23) is quiet: from <= hour < to when from < to (a
// period within one day, 9 to 17 being 09:00 to 16:59); otherwise the
// period wraps past midnight, hour >= from or hour < to (22 to 7 being 22:00
// to 06:59), and equal values make the whole day quiet.
bool isQuietHour(int from, int to, int hour);

// Whether an event of `severity` is held back now: quiet hours are on, the
// severity is not exactly "critical", and the clock's current hour in the
// local zone is quiet.
bool heldBack(const QuietHours& quiet, const std::string& severity, const Clock& clock);

}  // namespace brimol
