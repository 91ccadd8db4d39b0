#include "platform/free_memory.h"

#include <malloc.h>

namespace brimol {

void releaseFreeMemory() {
#if defined(__GLIBC__)
  // glibc gives back only the free top of each heap on free(); malloc_trim
  // also releases the free pages inside them (madvise), in every arena.
  ::malloc_trim(0);
#endif
}

}  // namespace brimol
