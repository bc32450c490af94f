// Memory for Element handles. Queries hand out handles by the hundred
// thousand and drop them all at once; from the interpreter's small-object
// allocator every such batch lands on freshly mapped pages, since the pages
// of the previous batch went back to the system when it was freed, and
// faulting them in again cost more than making the handles. This pool gives
// out slots of one size from chunks it keeps: a chunk whose last handle is
// freed stays mapped for the next batch, up to a bound, and beyond it goes
// back to the system.
//
// Every call must hold the interpreter lock (handles are made and freed
// only under it), which is also what makes the pool safe across threads.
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

// Bytes of chunks the pool holds now, in use or kept empty.
std::size_t handle_pool_bytes() noexcept;

}  // namespace morvaxel::binding

#endif  // MORVAXEL_BINDING_HANDLE_POOL_H_
