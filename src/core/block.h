// Large blocks for the node table, the text buffer and the binding's copies of
// input and output text. Parsing a big document is dominated by the first
// touch of freshly mapped memory, one fault per 4 KiB page, so big blocks are
// aligned to 2 MiB and the kernel is asked to back them with transparent huge
// pages, which cuts the faults 512-fold. Even so, where freed memory goes
// straight back to the system (as glibc does with big blocks), every parse in
// a loop pays for those faults again; so big blocks, once released, are kept
// on a small bounded free list and handed to the next request they fit, pages
// still mapped. Small blocks are kept too, within a bound of their own. The
// free list is an allocator detail shared by all threads
// behind one lock: it holds no document state, nothing read from a document
// survives into the next user of a block (every user writes what it reads),
// and a request it cannot serve goes to malloc as before.
#ifndef MORVAXEL_CORE_BLOCK_H_
#define MORVAXEL_CORE_BLOCK_H_

#include <cstddef>
#include <cstdlib>
#include <new>

namespace morvaxel {

// Blocks of this many bytes or more are huge-page aligned and advised, and
// kept for reuse once released.
inline constexpr std::size_t kHugeBlockThreshold = std::size_t{4} << 20;

// The free list holds at most this many bytes of large blocks, or, when
// its largest block is bigger, one such block per core (see
// block_cache_bound), so that the biggest documents still reuse theirs even
// when every core parses one at a time.
inline constexpr std::size_t kBlockCacheBytes = std::size_t{256} << 20;

// Besides those, blocks under kHugeBlockThreshold take at most this many
// bytes, in slots of their own. Small node tables are kept too: a large
// request to malloc first merges every small chunk that other code (another
// XML library, say) has freed since, which was measured to double the time
// of a 20 KB parse.
inline constexpr std::size_t kSmallBlockCacheBytes = std::size_t{8} << 20;

// The most the free list holds while its largest block has `largest` bytes:
// the larger of kBlockCacheBytes and `largest` once per core (the cores
// counted up to the list's 16 slots).
std::size_t block_cache_bound(std::size_t largest) noexcept;

// A block of at least `bytes` bytes (aligned to 2 MiB when large), or nullptr
// when the allocator refuses even after the free list has been emptied. Its
// contents are unspecified: a reused block holds what its last user wrote.
// Never throws. Release with release_block.
void* allocate_block(std::size_t bytes);

// realloc of a block from allocate_block or resize_block, keeping the
// huge-page advice for a large result; nullptr (and the old block untouched)
// when the allocator refuses. Never throws.
void* resize_block(void* block, std::size_t bytes);

// Gives back a block from allocate_block or resize_block (nullptr is
// ignored). Unless a BlocksToSystem scope is open on the thread, a large one
// goes on the free list, evicting the smallest large blocks held when the
// list would exceed its bound, and a small one goes there too, evicting the
// small blocks released longest ago beyond kSmallBlockCacheBytes; anything
// else is freed.
void release_block(void* block) noexcept;

// While one is alive on a thread, the blocks that thread releases go back to
// the system instead of onto the free list. For a caller that keeps nothing of
// a parse and starts no other soon (a table read whose frame is all it
// returns): a block held for a parse that never comes keeps its pages
// resident behind the caller. Scopes nest; other threads are unaffected.
class BlocksToSystem {
 public:
  BlocksToSystem() noexcept;
  ~BlocksToSystem();
  BlocksToSystem(const BlocksToSystem&) = delete;
  BlocksToSystem& operator=(const BlocksToSystem&) = delete;
};

// Frees every block on the free list. The allocator does this by itself
// before it reports a refusal; callers may use it to hand memory back.
void drop_cached_blocks() noexcept;

// Bytes held on the free list now.
std::size_t cached_block_bytes() noexcept;

// Asks the kernel to back the whole 2 MiB pages inside [block, block +
// bytes) with huge pages, for memory allocated elsewhere and not yet written
// (the advice does not move pages already touched). Does nothing for blocks
// under kHugeBlockThreshold bytes. Never fails.
void advise_huge_pages(void* block, std::size_t bytes);

// Arrays of this many bytes or more that BlockAllocator makes come from the
// free list; smaller ones from malloc, without the list's lock.
inline constexpr std::size_t kBlockArrayBytes = std::size_t{64} << 10;

// A std::allocator for arrays that come and go by the megabyte with every
// call, such as the node lists of queries and the handle slots made from
// them. From malloc, each such array lands on fresh heap that glibc hands
// back to the system once it is freed, so that a loop of queries faulted
// the same megabytes in again on every call (measured: a quarter of the
// time of //item over 50 MB); from the free list, its pages stay mapped for
// the next one. Throws std::bad_alloc when memory is refused.
template <class T>
struct BlockAllocator {
  using value_type = T;

  BlockAllocator() = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    void* p = bytes >= kBlockArrayBytes ? allocate_block(bytes)
                                        : std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) >= kBlockArrayBytes) {
      release_block(p);
    } else {
      std::free(p);
    }
  }

  template <class U>
  bool operator==(const BlockAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace morvaxel

#endif  // MORVAXEL_CORE_BLOCK_H_
