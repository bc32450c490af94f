// The warmer must leave the writer's bytes alone, keep within its window of
// the writer, and stop cleanly at any point.
#include "core/page_warmer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace morvaxel {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A fresh anonymous mapping, so no page is resident before the test.
struct Mapping {
  explicit Mapping(std::size_t bytes) : size(bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
  }
  ~Mapping() {
    if (data != nullptr) munmap(data, size);
  }
  std::size_t resident_bytes(std::size_t from, std::size_t to) const {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in_core((to - from + page - 1) / page);
    if (mincore(data + from, to - from, in_core.data()) != 0) return ~0u;
    std::size_t resident = 0;
    for (unsigned char c : in_core) resident += (c & 1) * page;
    return resident;
  }
  char* data;
  std::size_t size;
};

TEST(PageWarmer, LeavesWhatTheWriterWroteIntact) {
  Mapping block(48 * kMiB);
  ASSERT_NE(block.data, nullptr);
  PageWarmer warmer;
  warmer.start(block.data, block.size);
  for (std::size_t at = 0; at < block.size; at += PageWarmer::kStep) {
    std::memset(block.data + at, static_cast<int>(at / PageWarmer::kStep + 1),
                PageWarmer::kStep);
    warmer.advance(at + PageWarmer::kStep);
  }
  warmer.stop();
  warmer.stop();  // a second stop is harmless
  for (std::size_t at = 0; at < block.size; at += 4096) {
    ASSERT_EQ(block.data[at], static_cast<char>(at / PageWarmer::kStep + 1))
        << at;
  }
}

TEST(PageWarmer, FaultsInOnlyAWindowAheadOfTheWriter) {
  Mapping block(96 * kMiB);
  ASSERT_NE(block.data, nullptr);
  PageWarmer warmer;
  warmer.start(block.data, block.size);
  std::memset(block.data, 1, 4 * kMiB);
  warmer.advance(4 * kMiB);
  // Give the thread time to reach the end of its window, then stop with
  // most of the block unwritten, as a parse does when its table was
  // reserved larger than the document needs.
  usleep(200 * 1000);
  warmer.stop();
  EXPECT_EQ(block.resident_bytes(32 * kMiB, block.size), 0u);
#ifdef MADV_POPULATE_WRITE
  // Where the kernel can fault pages in (Linux 5.14 on), the window ahead
  // of the writer is there before the writer gets to it.
  if (madvise(block.data, 4096, MADV_POPULATE_WRITE) == 0) {
    EXPECT_GT(block.resident_bytes(6 * kMiB, 12 * kMiB), 0u);
  }
#endif
}

TEST(PageWarmer, StopsWithoutStartingAndSkipsSmallBlocks) {
  PageWarmer idle;
  idle.stop();
  std::vector<char> small(64 * 1024);
  PageWarmer warmer;
  warmer.start(small.data(), small.size());
  warmer.advance(small.size());
  warmer.stop();
}

}  // namespace
}  // namespace morvaxel
