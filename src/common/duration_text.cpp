/*
 * Formats a signed whole-second span as hours, minutes and seconds, leaving out only leading zero
 * units.
 */
#include "common/duration_text.h"

#include <fmt/core.h>

namespace brimol {

std::string durationText(std::chrono::seconds d) {
  long long total = d.count();
  std::string sign;
  if (total < 0) {
    sign = "-";
    total = -total;
  }
  // For example, 96000 seconds gives 26 hours, 40 minutes and 0 seconds, which is written as
  // "26h40m0s".
  const long long hours = total / 3600, minutes = total / 60 % 60, seconds = total % 60;
  if (hours > 0) return fmt::format("{}{}h{}m{}s", sign, hours, minutes, seconds);
  if (minutes > 0) return fmt::format("{}{}m{}s", sign, minutes, seconds);
  return fmt::format("{}{}s", sign, seconds);
}

}  // namespace brimol
