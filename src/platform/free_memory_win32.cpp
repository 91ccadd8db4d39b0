#include "platform/free_memory.h"

namespace brimol {

// The Windows heap decommits large free blocks by itself.
void releaseFreeMemory() {}

}  // namespace brimol
