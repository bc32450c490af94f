// posix_memalign for the alignment, madvise(MADV_HUGEPAGE) for the advice.
// The advice is only a hint: where the kernel has no transparent huge pages
// it fails quietly and the block behaves like any other.
//
// The free list is a handful of slots under one mutex; a parse takes and
// gives back two or three blocks, so the lock is never contended for long,
// and blocks leave it for munmap outside the lock. Threads parsing without
// the interpreter lock take it while Python code in another thread may fork,
// so it is held across fork (core/fork_lock.h). A block's size is read back
// from the allocator (malloc_usable_size), so callers need not carry it.
// Large requests are rounded up to one of eight sizes per doubling: a loop
// over documents of nearly the same length then asks for the same sizes and
// reuses its blocks, and the few bytes of rounding are address space only.
#include "core/block.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "core/fork_lock.h"

namespace morvaxel {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Slots for large blocks, and apart from them for small ones: the small
// blocks of query results come and go between parses, and a list full of
// node tables would otherwise leave them none.
constexpr std::size_t kCacheSlots = 16;
constexpr std::size_t kSmallSlots = 16;

// Guards the free list (BlockCache); a namespace-level object so that it can
// be held across fork.
std::mutex cache_mutex;
[[maybe_unused]] const int cache_mutex_forks = hold_across_fork<cache_mutex>();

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

// The size actually requested for `bytes` (at least kHugeBlockThreshold):
// a whole number of huge pages, and at most an eighth more than asked.
std::size_t size_class(std::size_t bytes) {
  const std::size_t step = std::max(kHugePage, std::bit_floor(bytes) / 8);
  const std::size_t rounded = (bytes + step - 1) / step * step;
  return rounded < bytes ? bytes : rounded;  // no wrap-around near SIZE_MAX
}

struct CachedBlock {
  void* block = nullptr;
  std::size_t bytes = 0;
  std::uint64_t released = 0;  // small blocks: order of release
};

class BlockCache {
 public:
  // The smallest held block of at least `bytes` bytes, taken off the list,
  // or nullptr. A small request (under kHugeBlockThreshold) takes only a
  // small block, so that it never takes a large one from the parse that
  // needs it next.
  void* take(std::size_t bytes) {
    const bool small = bytes < kHugeBlockThreshold;
    std::lock_guard<std::mutex> lock(cache_mutex);
    CachedBlock* best = nullptr;
    for (CachedBlock& slot : small ? std::span<CachedBlock>(small_slots_)
                                   : std::span<CachedBlock>(slots_)) {
      if (slot.block != nullptr && slot.bytes >= bytes &&
          (best == nullptr || slot.bytes < best->bytes)) {
        best = &slot;
      }
    }
    if (best == nullptr) return nullptr;
    forget(*best);
    return std::exchange(*best, CachedBlock{}).block;
  }

  // Holds `block`, of `bytes` bytes (under kHugeBlockThreshold), evicting
  // the small blocks released longest ago until it has a slot and the small
  // blocks held stay within kSmallBlockCacheBytes: what a loop of parses or
  // queries releases is what it asks for next, and a block left from
  // earlier work must not keep the room from it. A small block never
  // evicts a large one.
  void put_small(void* block, std::size_t bytes) {
    std::array<void*, kSmallSlots> evicted{};
    std::size_t evicted_count = 0;
    {
      std::lock_guard<std::mutex> lock(cache_mutex);
      for (;;) {
        CachedBlock* empty = nullptr;
        CachedBlock* oldest = nullptr;
        for (CachedBlock& slot : small_slots_) {
          if (slot.block == nullptr) {
            empty = &slot;
          } else if (oldest == nullptr || slot.released < oldest->released) {
            oldest = &slot;
          }
        }
        if (empty != nullptr && small_total_ + bytes <= kSmallBlockCacheBytes) {
          *empty = {block, bytes, ++releases_};
          total_ += bytes;
          small_total_ += bytes;
          break;
        }
        forget(*oldest);  // a full list holds at least one block
        evicted[evicted_count++] = std::exchange(*oldest, {}).block;
      }
    }
    for (std::size_t i = 0; i < evicted_count; ++i) std::free(evicted[i]);
  }

  // Holds `block` of `bytes` bytes, then evicts the smallest blocks (the new
  // one included) until the large blocks are within their bound:
  // kCacheSlots blocks, and block_cache_bound of the largest in all.
  void put(void* block, std::size_t bytes) {
    std::array<void*, kCacheSlots + 1> evicted{};
    std::size_t evicted_count = 0;
    {
      std::lock_guard<std::mutex> lock(cache_mutex);
      CachedBlock incoming{block, bytes};
      for (;;) {
        CachedBlock* smallest = nullptr;
        CachedBlock* empty = nullptr;
        std::size_t largest = incoming.bytes;
        for (CachedBlock& slot : slots_) {
          if (slot.block == nullptr) {
            empty = &slot;
            continue;
          }
          largest = std::max(largest, slot.bytes);
          if (smallest == nullptr || slot.bytes < smallest->bytes) {
            smallest = &slot;
          }
        }
        const bool fits = total_ - small_total_ + incoming.bytes <=
                          block_cache_bound(largest);
        if (fits && empty != nullptr) {
          *empty = incoming;
          total_ += incoming.bytes;
          break;
        }
        if (smallest == nullptr || incoming.bytes <= smallest->bytes) {
          evicted[evicted_count++] = incoming.block;
          break;
        }
        forget(*smallest);
        evicted[evicted_count++] = std::exchange(*smallest, {}).block;
      }
    }
    for (std::size_t i = 0; i < evicted_count; ++i) std::free(evicted[i]);
  }

  void drop() {
    std::array<void*, kCacheSlots + kSmallSlots> dropped{};
    {
      std::lock_guard<std::mutex> lock(cache_mutex);
      for (std::size_t i = 0; i < kCacheSlots; ++i) {
        dropped[i] = std::exchange(slots_[i], {}).block;
      }
      for (std::size_t i = 0; i < kSmallSlots; ++i) {
        dropped[kCacheSlots + i] = std::exchange(small_slots_[i], {}).block;
      }
      total_ = 0;
      small_total_ = 0;
    }
    for (void* block : dropped) std::free(block);
  }

  std::size_t bytes() {
    std::lock_guard<std::mutex> lock(cache_mutex);
    return total_;
  }

 private:
  // Takes a held block's bytes off the totals (the caller empties the slot).
  void forget(const CachedBlock& held) {
    total_ -= held.bytes;
    if (held.bytes < kHugeBlockThreshold) small_total_ -= held.bytes;
  }

  std::array<CachedBlock, kCacheSlots> slots_{};  // large blocks only
  std::array<CachedBlock, kSmallSlots> small_slots_{};
  std::size_t total_ = 0;
  std::size_t small_total_ = 0;  // of blocks under kHugeBlockThreshold
  std::uint64_t releases_ = 0;   // small blocks held so far
};

// Never destroyed: a thread still parsing while the process exits must not
// find the list gone.
BlockCache& cache() {
  static BlockCache* const instance = new BlockCache;
  return *instance;
}

// Open BlocksToSystem scopes on this thread.
thread_local int blocks_to_system = 0;

void* fresh_block(std::size_t bytes) {
  void* block = nullptr;
  if (posix_memalign(&block, kHugePage, bytes) != 0) return nullptr;
  advise_huge(block, bytes);
  return block;
}

}  // namespace

std::size_t block_cache_bound(std::size_t largest) noexcept {
  // A loop of parses on every core keeps one block per core in use; holding
  // fewer would send every other parse to freshly mapped memory.
  static const std::size_t cores = std::clamp<std::size_t>(
      std::thread::hardware_concurrency(), 1, kCacheSlots);
  return std::max(kBlockCacheBytes, largest * cores);
}

void advise_huge_pages(void* block, std::size_t bytes) {
  if (bytes >= kHugeBlockThreshold) advise_huge(block, bytes);
}

void* allocate_block(std::size_t bytes) {
  if (bytes < kHugeBlockThreshold) {
    if (void* reused = cache().take(bytes)) return reused;
    void* block = std::malloc(bytes);
    if (block == nullptr) {
      drop_cached_blocks();
      block = std::malloc(bytes);
    }
    return block;
  }
  if (void* reused = cache().take(bytes)) return reused;
  const std::size_t size = size_class(bytes);
  void* block = fresh_block(size);
  if (block == nullptr) {
    drop_cached_blocks();
    block = fresh_block(size);
  }
  if (block == nullptr && size != bytes) block = fresh_block(bytes);
  return block;
}

// A failed realloc leaves the block as it was, so retrying with it is sound;
// GCC's use-after-free analysis does not see the null check between the calls.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
void* resize_block(void* block, std::size_t bytes) {
  const std::size_t size =
      bytes >= kHugeBlockThreshold ? size_class(bytes) : bytes;
  void* grown = std::realloc(block, size);
  if (grown == nullptr) {
    drop_cached_blocks();
    grown = std::realloc(block, size);
  }
  if (grown == nullptr && size != bytes) grown = std::realloc(block, bytes);
  if (grown != nullptr && bytes >= kHugeBlockThreshold) {
    advise_huge(grown, bytes);
  }
  return grown;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void release_block(void* block) noexcept {
  if (block == nullptr) return;
  const std::size_t bytes = malloc_usable_size(block);
  if (blocks_to_system > 0) {
    std::free(block);
  } else if (bytes < kHugeBlockThreshold) {
    cache().put_small(block, bytes);
  } else {
    cache().put(block, bytes);
  }
}

BlocksToSystem::BlocksToSystem() noexcept { ++blocks_to_system; }

BlocksToSystem::~BlocksToSystem() { --blocks_to_system; }

void drop_cached_blocks() noexcept { cache().drop(); }

std::size_t cached_block_bytes() noexcept { return cache().bytes(); }

}  // namespace morvaxel
