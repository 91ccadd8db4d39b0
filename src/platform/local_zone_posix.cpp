/*
 * Reads the offset from localtime_r's tm_gmtoff and gives 0 when the moment cannot be converted.
 */
#include "platform/local_zone.h"

#include <ctime>

namespace brimol {

int32_t localOffsetSeconds(int64_t unixSeconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<int32_t>(local.tm_gmtoff);
}

}  // namespace brimol
