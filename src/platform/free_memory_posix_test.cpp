#include "platform/free_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/file_text.h"
#include "testing/temp_dir.h"

namespace brimol {
namespace {

// A figure of /proc/self/status in KiB ("VmRSS", "RssFile"), -1 if absent.
long statusKiB(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 && line[field.size()] == ':') {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

long residentKiB() { return statusKiB("VmRSS"); }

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

// 4 MiB of a file mapped read-only, as a program's built-in data is: once
// read, its pages are resident; released, they leave the resident set
// (whole pages only, so the unaligned ends stay), and reading them again
// gives the same bytes.
TEST(FreeMemoryTest, ReadOnlyPagesLeaveAndComeBackIntact) {
  constexpr size_t kSize = 4u << 20;
  TempDir dir;
  const std::string path = dir.path() + "/data";
  std::string content(kSize, '\0');
  for (size_t i = 0; i < kSize; ++i) content[i] = static_cast<char>('a' + i * 7 % 26);
  writeText(path, content);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* mapped = ::mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  // Unaligned at both ends, as an array inside a program's data is.
  const std::string_view bytes(static_cast<const char*>(mapped) + 100, kSize - 200);
  const std::string_view expected = std::string_view(content).substr(100, kSize - 200);

  const long before = statusKiB("RssFile");
  ASSERT_EQ(bytes, expected);
  const long read = statusKiB("RssFile");
  releaseReadOnlyPages(bytes);
  const long released = statusKiB("RssFile");
  EXPECT_GT(read - before, 3 * 1024) << "reading should have made the pages resident";
  EXPECT_GT(read - released, 3 * 1024) << "read " << read << " KiB, released " << released << " KiB";
  EXPECT_EQ(bytes, expected);
  // The bytes just before and after the released range are untouched too.
  EXPECT_EQ(static_cast<const char*>(mapped)[99], content[99]);
  EXPECT_EQ(static_cast<const char*>(mapped)[kSize - 1], content[kSize - 1]);
  ::munmap(mapped, kSize);
}

// Ranges holding no whole page are left alone (nothing to release, nothing
// else touched).
TEST(FreeMemoryTest, RangesWithoutAWholePageAreNoOp) {
  const std::string text(100, 'x');
  releaseReadOnlyPages(text);
  releaseReadOnlyPages({});
  EXPECT_EQ(text, std::string(100, 'x'));
}

}  // namespace
}  // namespace brimol
