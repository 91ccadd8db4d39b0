// Durations from configured counts that may be far larger than any sensible
// period: converted to nanoseconds without wrapping around.
#pragma once

#include <chrono>

namespace brimol {

// `d` in nanoseconds, or the largest (smallest) nanosecond count when `d`
// lies beyond it, as a configured period of millions of hours does.
template <class Rep, class Period>
constexpr std::chrono::nanoseconds saturatedNanoseconds(std::chrono::duration<Rep, Period> d) {
  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  using Same = std::chrono::duration<Rep, Period>;
  if (d > duration_cast<Same>(nanoseconds::max())) return nanoseconds::max();
  if (d < duration_cast<Same>(nanoseconds::min())) return nanoseconds::min();
  return duration_cast<nanoseconds>(d);
}

}  // namespace brimol
