/*
 * Raises the soft open-descriptor limit toward the smaller of the hard limit and 65536, and
 * reports the limit.
 */
#include "platform/open_file_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace brimol {

size_t raiseOpenFileLimit() {
  constexpr rlim_t kEnough = 65536;
  rlimit limit{};
  // The limit cannot be read, so 1024 is assumed.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  const rlim_t wanted = std::min(limit.rlim_max, kEnough);
  if (limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    // When setrlimit fails, the old limit stays and is the one reported.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<size_t>(std::min(limit.rlim_cur, kEnough));
}

}  // namespace brimol
