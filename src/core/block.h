// Large blocks for the node table and the text buffer. Parsing a big document
// is dominated by the first touch of freshly allocated memory, one fault per
// 4 KiB page, so big blocks are aligned to 2 MiB and the kernel is asked to
// back them with transparent huge pages, which cuts the faults 512-fold. The
// blocks still come from malloc, so allocator tuning (for instance keeping
// freed memory for reuse) applies to them, and std::free releases them.
#ifndef MORVAXEL_CORE_BLOCK_H_
#define MORVAXEL_CORE_BLOCK_H_

#include <cstddef>

namespace morvaxel {

// Blocks of this many bytes or more are huge-page aligned and advised.
inline constexpr std::size_t kHugeBlockThreshold = std::size_t{4} << 20;

// `bytes` bytes from malloc (aligned to 2 MiB when large), or nullptr when
// the allocator refuses. Never throws. Release with std::free.
void* allocate_block(std::size_t bytes);

// realloc of a block from allocate_block or resize_block, keeping the
// huge-page advice for a large result; nullptr (and the old block untouched)
// when the allocator refuses. Never throws.
void* resize_block(void* block, std::size_t bytes);

// Asks the kernel to back the whole 2 MiB pages inside [block, block +
// bytes) with huge pages, for memory allocated elsewhere and not yet written
// (the advice does not move pages already touched). Does nothing for blocks
// under kHugeBlockThreshold bytes. Never fails.
void advise_huge_pages(void* block, std::size_t bytes);

}  // namespace morvaxel

#endif  // MORVAXEL_CORE_BLOCK_H_
