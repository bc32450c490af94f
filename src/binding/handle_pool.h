// Memory for Element handles. Queries hand out handles by the hundred
// thousand and drop them all at once; from the interpreter's small-object
// allocator every such batch lands on freshly mapped pages, since the pages
// of the previous batch went back to the system when it was freed, and
// faulting them in again cost more than making the handles. This pool gives
// out slots of one size from chunks it keeps: a chunk whose last handle is
// freed stays mapped for the next batch, up to a bound, and beyond it goes
// back to the system.
//
// Handles are made and freed with the interpreter lock held, which is what
// keeps the pool's lists safe across threads; the one exception is a large
// batch, laid out while the lock is released: it takes whole chunks that no
// handle lives in (take_free_slots), which join the pool's lists only once
// the lock is held again (adopt_slots). The empty chunks kept for reuse are
// the one thing both sides touch, and a mutex guards them.
#ifndef MORVAXEL_BINDING_HANDLE_POOL_H_
#define MORVAXEL_BINDING_HANDLE_POOL_H_

#include <cstddef>

namespace morvaxel::binding {

// Empty chunks kept for reuse at most, in bytes.
inline constexpr std::size_t kHandlePoolKeptBytes = std::size_t{32} << 20;

// Sets the size of every slot (a handle's basic size); call once, before
// the first allocation. Slots are aligned to 16 bytes.
void set_handle_slot_size(std::size_t bytes);

// An uninitialised slot, or nullptr when the system refuses memory. Never
// throws.
void* allocate_handle_slot() noexcept;

// Gives back a slot from allocate_handle_slot.
void release_handle_slot(void* slot) noexcept;

// Slots for `count` handles, in order, written to `slots`: the chunks they
// fill are chunks no handle lives in, kept or new, which stay out of the
// pool's lists until adopt_slots, so a thread without the interpreter lock
// may take them and lay handles out in them. False, with nothing taken, when
// the system refuses memory.
bool take_free_slots(std::size_t count, void** slots) noexcept;

// With the lock held: the chunks of slots[0..count), from one call of
// take_free_slots and all holding handles now, join the pool, so that those
// handles are freed as any other and the room left is handed out.
void adopt_slots(void* const* slots, std::size_t count) noexcept;

// With or without the lock: gives back slots[0..count) from one call of
// take_free_slots that were never adopted.
void give_back_slots(void* const* slots, std::size_t count) noexcept;

// Bytes of chunks the pool holds now, in use or kept empty.
std::size_t handle_pool_bytes() noexcept;

}  // namespace morvaxel::binding

#endif  // MORVAXEL_BINDING_HANDLE_POOL_H_
