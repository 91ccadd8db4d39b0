#include "platform/free_memory.h"

namespace brimol {

// The Windows heap decommits large free blocks by itself.
void releaseFreeMemory() {}

// Windows trims a process's working set by itself when memory is wanted.
void releaseReadOnlyPages(std::string_view) {}

}  // namespace brimol
