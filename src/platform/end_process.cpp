/*
 * Flushes all buffered C++ and C output, then ends the process with no cleanup at all.
 */
#include "platform/end_process.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace brimol {

void endProcess(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace brimol
