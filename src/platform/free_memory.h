// Handing memory the program has freed back to the system.
#pragma once

#include <string_view>

namespace brimol {

// Returns to the system the whole pages that the allocator holds free, in
// every thread's arena. The allocator keeps the memory of freed objects for
// reuse; after a burst of connections served by the event-loop threads
// (tens of kilobytes of TLS buffers each) it would keep that burst's peak
// resident for the rest of the process's life. Cheap when little is free;
// meant to be called now and then, not per request.
void releaseFreeMemory();

// Takes the whole pages inside `bytes` out of the process's resident memory;
// the next read of them brings them back from the file they were mapped
// from. Only for bytes the program never writes, such as data built into
// it: a page the program had written would lose what was written. For large
// data read once or seldom (the vendor table's source, read once to build
// the table), which would otherwise stay resident for the process's life.
void releaseReadOnlyPages(std::string_view bytes);

}  // namespace brimol
