#include "platform/free_memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace brimol {

void releaseFreeMemory() {
#if defined(__GLIBC__)
  // glibc gives back only the free top of each heap on free(); malloc_trim
  // also releases the free pages inside them (madvise), in every arena.
  ::malloc_trim(0);
#endif
}

void releaseReadOnlyPages(std::string_view bytes) {
  static const uintptr_t pageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(bytes.data());
  const uintptr_t firstPage = (begin + pageSize - 1) & ~(pageSize - 1);
  const uintptr_t endPage = (begin + bytes.size()) & ~(pageSize - 1);
  if (endPage <= firstPage) return;
  // Clean pages of a file mapping are dropped from this process only; the
  // page cache keeps them, so reading them again costs a minor fault. A
  // failure leaves them resident, which is harmless.
  ::madvise(reinterpret_cast<void*>(firstPage), endPage - firstPage, MADV_DONTNEED);
}

}  // namespace brimol
