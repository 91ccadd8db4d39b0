/*
 * Holds back non-critical notifications while the clock's local hour falls in the quiet period,
 * which may wrap past midnight.
 */
#include "notify/quiet_hours.h"

namespace brimol {

bool isQuietHour(int from, int to, int hour) {
  if (from < to) return from <= hour && hour < to;
  return hour >= from || hour < to;
}

bool heldBack(const QuietHours& quiet, const std::string& severity, const Clock& clock) {
  if (!quiet.on || severity == "critical") return false;
  return isQuietHour(quiet.from, quiet.to, clock.now().civil().hour);
}

}  // namespace brimol
