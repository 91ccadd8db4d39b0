/*
 * Counts the local reading in seconds from the epoch as if it were UTC, so its excess over the
 * moment is the offset.
 */
#include "platform/local_time_offset.h"

namespace brimol {

int32_t offsetOfLocalReading(int64_t unixSeconds, const Instant::Civil& local) {
  const int64_t localSeconds =
      daysFromCivil(local.year, local.month, local.day) * 86400 + local.hour * 3600 + local.minute * 60 + local.second;
  return static_cast<int32_t>(localSeconds - unixSeconds);
}

}  // namespace brimol
