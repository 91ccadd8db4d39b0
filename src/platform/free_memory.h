// Handing memory the program has freed back to the system.
#pragma once

namespace brimol {

// Returns to the system the whole pages that the allocator holds free, in
// every thread's arena. The allocator keeps the memory of freed objects for
// reuse; after a burst of connections served by the event-loop threads
// (tens of kilobytes of TLS buffers each) it would keep that burst's peak
// resident for the rest of the process's life. Cheap when little is free;
// meant to be called now and then, not per request.
void releaseFreeMemory();

}  // namespace brimol
