// Stopping long native work early. A parse, query, write or check of a large
// input can run for seconds; the host (the Python binding) must be able to
// stop it when the user presses Ctrl-C. The core does not know about
// signals: it counts its work and, every few thousand nodes or about a
// megabyte, calls a check that the host supplies, which returns to go on or
// throws to abandon the work. Everything built so far is released by
// destructors on the way out, so an abandoned operation leaks nothing.
#ifndef MORVAXEL_CORE_INTERRUPT_H_
#define MORVAXEL_CORE_INTERRUPT_H_

#include <cstddef>
#include <cstdint>

namespace morvaxel {

// The host's check: `check(data)` returns normally to let the work go on, or
// throws any exception to abandon it. It may be called from the thread doing
// the work at any poll point, including while the host has released its own
// locks, so it must take whatever it needs itself.
struct Interrupt {
  void (*check)(void* data) = nullptr;
  void* data = nullptr;
};

// Counts work and calls an Interrupt's check every kStride units. One node
// visited or written is one unit; bytes copied or scanned count one unit per
// kBytesPerUnit, so a run of a megabyte of text costs as much as 4,096 nodes.
// A counter without an Interrupt only counts. Not thread-safe; one per
// operation.
class InterruptCounter {
 public:
  static constexpr std::int64_t kStride = 4096;
  static constexpr std::size_t kBytesPerUnit = 256;

  explicit InterruptCounter(const Interrupt* interrupt = nullptr)
      : interrupt_(interrupt) {}

  // Counts `units` of work; may throw whatever the check throws.
  void tick(std::int64_t units = 1) {
    left_ -= units;
    if (left_ <= 0) poll();
  }
  // Counts `bytes` of work.
  void tick_bytes(std::size_t bytes) {
    tick(static_cast<std::int64_t>(bytes / kBytesPerUnit));
  }
  // The units counted so far: what the operation has cost.
  std::int64_t units() const { return done_ + (kStride - left_); }

 private:
  void poll();

  const Interrupt* interrupt_;
  std::int64_t left_ = kStride;
  std::int64_t done_ = 0;  // units counted before the last poll
};

}  // namespace morvaxel

#endif  // MORVAXEL_CORE_INTERRUPT_H_
