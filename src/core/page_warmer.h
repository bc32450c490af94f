// Faults in the pages of a large block on a second thread, a bounded
// distance ahead of the thread that fills it. On these machines the first
// touch of fresh memory (the kernel zeroing the page, and the hypervisor
// backing it) costs more than the parse writing into it; done ahead on a
// spare core, it leaves the writer with memory that is already there. Only
// a window ahead of the writer is faulted in, so a block reserved larger
// than it is filled costs no more memory than without the warmer.
#ifndef MORVAXEL_CORE_PAGE_WARMER_H_
#define MORVAXEL_CORE_PAGE_WARMER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace morvaxel {

class PageWarmer {
 public:
  // Blocks smaller than this are filled before a thread would have started.
  static constexpr std::size_t kMinBlock = std::size_t{16} << 20;
  // The writer reports its progress in steps of this many bytes.
  static constexpr std::size_t kStep = std::size_t{2} << 20;

  PageWarmer() = default;
  PageWarmer(const PageWarmer&) = delete;
  PageWarmer& operator=(const PageWarmer&) = delete;
  ~PageWarmer() { stop(); }

  // Starts warming [block, block + bytes), which nothing has written yet.
  // Does nothing for a small block, where the kernel cannot fault pages in
  // without writing them, or when no thread can be started: the writer then
  // takes the faults itself, as it would without a warmer.
  void start(char* block, std::size_t bytes);

  // The writer has filled the block up to `offset` bytes. Cheap; call it
  // about once per kStep.
  void advance(std::size_t offset) {
    if (!thread_.joinable()) return;
    progress_.store(static_cast<std::uint32_t>(offset / kStep),
                    std::memory_order_relaxed);
    progress_.notify_one();
  }

  // Waits for the thread to finish. Call it before the block is moved,
  // resized or freed. Safe to call more than once.
  void stop();

 private:
  void run(char* block, std::size_t bytes);

  std::thread thread_;
  std::atomic<std::uint32_t> progress_{0};  // in kStep units
  std::atomic<bool> stopping_{false};
};

}  // namespace morvaxel

#endif  // MORVAXEL_CORE_PAGE_WARMER_H_
