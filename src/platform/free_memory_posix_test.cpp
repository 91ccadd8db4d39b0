#include "platform/free_memory.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace brimol {
namespace {

// The process's resident memory in KiB, from /proc/self/status.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// 16 MiB of blocks of each size, allocated and written on a thread of their
// own (so in that thread's arena, as a connection's buffers are on an
// event-loop thread); every other block is freed there, which leaves holes
// that free() alone never gives back. Once released, the process holds the
// live half and little more: without the release it holds all 16 MiB.
TEST(FreeMemoryTest, HolesFreedInAThreadsArenaLeaveTheProcess) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "only glibc's allocator is asked to give pages back";
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator holds the memory, not glibc's";
#endif
  constexpr size_t kTotal = 16u << 20;
  constexpr long kAllowedKiB = kTotal * 3 / 4 / 1024;  // the live half, and a quarter for headers and partial pages
  // Asio's TLS buffers are 17 KiB; then two sizes of larger replies.
  const size_t blockSizes[] = {17u << 10, 34u << 10, 96u << 10};
  for (size_t blockSize : blockSizes) {
    SCOPED_TRACE(blockSize);
    std::vector<void*> blocks;
    blocks.reserve(kTotal / blockSize + 1);
    const long before = residentKiB();
    ASSERT_GT(before, 0);
    std::thread([&] {
      for (size_t used = 0; used < kTotal; used += blockSize) {
        void* block = std::malloc(blockSize);
        if (block == nullptr) return;
        std::memset(block, 0x5a, blockSize);
        blocks.push_back(block);
      }
      for (size_t i = 1; i < blocks.size(); i += 2) std::free(blocks[i]);
    }).join();
    ASSERT_EQ(blocks.size(), (kTotal + blockSize - 1) / blockSize);
    releaseFreeMemory();
    const long after = residentKiB();
    for (size_t i = 0; i < blocks.size(); i += 2) std::free(blocks[i]);
    EXPECT_LT(after - before, kAllowedKiB) << "before " << before << " KiB, after " << after << " KiB";
  }
}

}  // namespace
}  // namespace brimol
