// The zone offset that a local wall-clock reading of a known moment implies,
// for systems that convert a moment to local time but do not report the
// offset itself (Windows' time-zone API).
#pragma once

#include <cstdint>

#include "common/instant.h"

namespace brimol {

// `local` minus the moment `unixSeconds`, in seconds east of UTC: a reading
// of 2024-07-01 14:00:00 for 12:00:00Z gives 7200. `local` is the whole
// second in which the moment falls.
int32_t offsetOfLocalReading(int64_t unixSeconds, const Instant::Civil& local);

}  // namespace brimol
