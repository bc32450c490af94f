// The thread asks the kernel to populate the pages writable
// (MADV_POPULATE_WRITE), which faults them in without writing a byte, so it
// never races with the writer's stores. It sleeps on the progress counter
// once it is a window ahead, and gives up at the first refusal.
#include "core/page_warmer.h"

#include <sys/mman.h>

#include <algorithm>
#include <system_error>

namespace morvaxel {
namespace {

// How far ahead of the writer pages are faulted in: a few of its reports,
// so it seldom catches up, yet little memory is faulted in for nothing when
// the block is reserved larger than it is filled.
constexpr std::size_t kAhead = 4 * PageWarmer::kStep;

}  // namespace

void PageWarmer::start(char* block, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  if (thread_.joinable() || bytes < kMinBlock) return;
  stopping_.store(false, std::memory_order_relaxed);
  progress_.store(0, std::memory_order_relaxed);
  try {
    thread_ = std::thread(&PageWarmer::run, this, block, bytes);
  } catch (const std::system_error&) {
    // No thread to spare: the writer takes its own faults.
  }
#else
  (void)block;
  (void)bytes;
#endif
}

void PageWarmer::stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true, std::memory_order_relaxed);
  // A change of the counter wakes the thread, which then sees stopping_.
  progress_.fetch_add(1, std::memory_order_release);
  progress_.notify_one();
  thread_.join();
}

void PageWarmer::run(char* block, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  // madvise takes page-aligned ranges; the pages before the first boundary
  // are the writer's to fault.
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(block);
  const std::size_t skip = (kStep - base % kStep) % kStep;
  std::size_t done = std::min(skip, bytes);
  while (done < bytes) {
    std::uint32_t seen = progress_.load(std::memory_order_acquire);
    if (stopping_.load(std::memory_order_relaxed)) return;
    const std::size_t target = std::min(bytes, seen * kStep + kAhead);
    if (done >= target) {
      progress_.wait(seen, std::memory_order_acquire);
      continue;
    }
    const std::size_t length = std::min(kStep, bytes - done);
    if (length < kStep) return;  // a partial last page is the writer's
    if (madvise(block + done, length, MADV_POPULATE_WRITE) != 0) return;
    done += length;
  }
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace morvaxel
