#include "platform/free_memory.h"

namespace brimol {

// The Windows heap decommits large free blocks by itself.
void releaseFreeMemory() {}

// The process heap is already one heap for every thread.
void shareOneAllocatorArena() {}

// Windows trims a process's working set by itself when memory is wanted.
void releaseReadOnlyPages(std::string_view) {}

}  // namespace brimol
