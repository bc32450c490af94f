// posix_memalign for the alignment, madvise(MADV_HUGEPAGE) for the advice.
// The advice is only a hint: where the kernel has no transparent huge pages
// it fails quietly and the block behaves like any other.
#include "core/block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace morvaxel {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

void advise_huge(void* block, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  const std::uintptr_t page =
      static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(block);
  std::uintptr_t end = begin + bytes;
  begin = (begin + page - 1) & ~(page - 1);
  end &= ~(page - 1);
  if (end > begin) {
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace

void advise_huge_pages(void* block, std::size_t bytes) {
  if (bytes >= kHugeBlockThreshold) advise_huge(block, bytes);
}

void* allocate_block(std::size_t bytes) {
  if (bytes < kHugeBlockThreshold) return std::malloc(bytes);
  void* block = nullptr;
  if (posix_memalign(&block, kHugePage, bytes) != 0) return nullptr;
  advise_huge(block, bytes);
  return block;
}

void* resize_block(void* block, std::size_t bytes) {
  void* grown = std::realloc(block, bytes);
  if (grown != nullptr && bytes >= kHugeBlockThreshold) {
    advise_huge(grown, bytes);
  }
  return grown;
}

}  // namespace morvaxel
