// Chunks are aligned to their own size, so a slot finds its chunk by
// masking its address, and each chunk counts its live slots and keeps its
// freed ones on a list of its own, so that it can be recognised as empty
// and given back whole. Slots come from the first chunk with room, either a
// freed slot or the next never-used one; a chunk that fills up leaves the
// list of chunks with room and rejoins it at the back when a slot is freed.
// An empty chunk is reset and kept (up to kHandlePoolKeptBytes in all) or
// freed. A batch laid out without the interpreter lock fills kept or new
// chunks front to back, so that only its last chunk can have room left when
// it joins the lists. The mutex is held across fork, since a thread laying
// out handles takes it while another may fork.
#include "binding/handle_pool.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "core/fork_lock.h"

namespace morvaxel::binding {
namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
constexpr std::size_t kSlotAlign = 16;

struct Chunk {
  Chunk* prev;  // in the list of chunks with room (or of kept chunks)
  Chunk* next;
  void* freed;   // freed slots, linked through their first word
  char* unused;  // the first slot never handed out
  std::size_t live;
  bool has_room;  // on the list of chunks with room
};

constexpr std::size_t kHeaderBytes =
    (sizeof(Chunk) + kSlotAlign - 1) / kSlotAlign * kSlotAlign;

std::size_t slot_bytes = kSlotAlign;
// Guarded by the interpreter lock.
Chunk* with_room = nullptr;  // the first chunk with room
Chunk* with_room_last = nullptr;
// Guarded by kept_mutex: taken from without the interpreter lock too.
std::mutex kept_mutex;
[[maybe_unused]] const int kept_mutex_forks = hold_across_fork<kept_mutex>();
Chunk* kept = nullptr;  // empty chunks, linked through `next`
std::size_t kept_count = 0;
std::atomic<std::size_t> chunk_count{0};

char* chunk_end(Chunk* chunk) {
  return reinterpret_cast<char*>(chunk) + kChunkBytes;
}

Chunk* chunk_of(void* slot) {
  return reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(slot) &
                                  ~(std::uintptr_t{kChunkBytes} - 1));
}

void reset(Chunk* chunk) {
  chunk->prev = chunk->next = nullptr;
  chunk->freed = nullptr;
  chunk->unused = reinterpret_cast<char*>(chunk) + kHeaderBytes;
  chunk->live = 0;
  chunk->has_room = false;
}

void push_back(Chunk* chunk) {
  chunk->has_room = true;
  chunk->next = nullptr;
  chunk->prev = with_room_last;
  if (with_room_last != nullptr) {
    with_room_last->next = chunk;
  } else {
    with_room = chunk;
  }
  with_room_last = chunk;
}

void unlink(Chunk* chunk) {
  chunk->has_room = false;
  if (chunk->prev != nullptr) {
    chunk->prev->next = chunk->next;
  } else {
    with_room = chunk->next;
  }
  if (chunk->next != nullptr) {
    chunk->next->prev = chunk->prev;
  } else {
    with_room_last = chunk->prev;
  }
  chunk->prev = chunk->next = nullptr;
}

// A kept chunk, or a new one, reset; nullptr when the system refuses.
Chunk* take_chunk() {
  Chunk* chunk = nullptr;
  {
    std::lock_guard<std::mutex> guard(kept_mutex);
    chunk = kept;
    if (chunk != nullptr) {
      kept = chunk->next;
      --kept_count;
    }
  }
  if (chunk == nullptr) {
    chunk = static_cast<Chunk*>(std::aligned_alloc(kChunkBytes, kChunkBytes));
    if (chunk == nullptr) return nullptr;
    chunk_count.fetch_add(1, std::memory_order_relaxed);
  }
  reset(chunk);
  return chunk;
}

// An empty chunk, on no list, kept for reuse or freed.
void drop_chunk(Chunk* chunk) {
  {
    std::lock_guard<std::mutex> guard(kept_mutex);
    if (kept_count * kChunkBytes < kHandlePoolKeptBytes) {
      reset(chunk);
      chunk->next = kept;
      kept = chunk;
      ++kept_count;
      return;
    }
  }
  chunk_count.fetch_sub(1, std::memory_order_relaxed);
  std::free(chunk);
}

bool has_room(Chunk* chunk) {
  return chunk->freed != nullptr || chunk_end(chunk) - chunk->unused >=
                                        static_cast<std::ptrdiff_t>(slot_bytes);
}

}  // namespace

void set_handle_slot_size(std::size_t bytes) {
  slot_bytes = (bytes + kSlotAlign - 1) / kSlotAlign * kSlotAlign;
}

void* allocate_handle_slot() noexcept {
  Chunk* chunk = with_room;
  if (chunk == nullptr) {
    chunk = take_chunk();
    if (chunk == nullptr) return nullptr;
    push_back(chunk);
  }
  void* slot;
  if (chunk->freed != nullptr) {
    slot = chunk->freed;
    chunk->freed = *static_cast<void**>(slot);
  } else {
    slot = chunk->unused;
    chunk->unused += slot_bytes;
  }
  ++chunk->live;
  if (!has_room(chunk)) unlink(chunk);
  return slot;
}

void release_handle_slot(void* slot) noexcept {
  Chunk* chunk = chunk_of(slot);
  *static_cast<void**>(slot) = chunk->freed;
  chunk->freed = slot;
  if (--chunk->live == 0) {
    if (chunk->has_room) unlink(chunk);
    drop_chunk(chunk);
    return;
  }
  if (!chunk->has_room) push_back(chunk);
}

bool take_free_slots(std::size_t count, void** slots) noexcept {
  std::size_t taken = 0;
  while (taken < count) {
    Chunk* chunk = take_chunk();
    if (chunk == nullptr) {
      give_back_slots(slots, taken);
      return false;
    }
    while (taken < count && has_room(chunk)) {
      slots[taken++] = chunk->unused;
      chunk->unused += slot_bytes;
      ++chunk->live;
    }
  }
  return true;
}

void adopt_slots(void* const* slots, std::size_t count) noexcept {
  // Every chunk but the last was filled; the last joins the chunks with
  // room if it has any.
  if (count == 0) return;
  Chunk* last = chunk_of(slots[count - 1]);
  if (has_room(last)) push_back(last);
}

void give_back_slots(void* const* slots, std::size_t count) noexcept {
  // The chunks were filled in order, so each one's slots are a run.
  for (std::size_t i = 0; i < count;) {
    Chunk* chunk = chunk_of(slots[i]);
    while (i < count && chunk_of(slots[i]) == chunk) ++i;
    drop_chunk(chunk);
  }
}

std::size_t handle_pool_bytes() noexcept {
  return chunk_count.load(std::memory_order_relaxed) * kChunkBytes;
}

}  // namespace morvaxel::binding
