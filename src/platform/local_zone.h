#pragma once

#include <cstdint>

namespace brimol {

// The local zone's offset east of UTC, in seconds, at the given moment
// (daylight saving included). Computed numerically, never from a zone name.
int32_t localOffsetSeconds(int64_t unixSeconds);

}  // namespace brimol
