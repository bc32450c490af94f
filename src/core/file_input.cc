// fread writes straight into the block, so nothing is copied on the way in;
// the block doubles when full, through realloc, which moves the pages of a
// large block rather than their contents. A full block is grown only once a
// small probe read shows that more is coming, so a file read whole into a
// block of its size costs no growth.
#include "core/file_input.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/block.h"

namespace morvaxel {
namespace {

[[noreturn]] void throw_too_large() {
  throw std::length_error(
      "XML input too large: documents must be smaller than 4 GiB");
}

// Room for at least `needed` bytes in all, at most `limit`.
void grow(InputBuffer& buffer, std::size_t needed, std::size_t limit) {
  constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
  std::size_t capacity =
      std::min(std::max({buffer.capacity * 2, kFirstBlock, needed}), limit);
  void* block = buffer.data == nullptr ? allocate_block(capacity)
                                       : resize_block(buffer.data, capacity);
  if (block == nullptr) throw std::bad_alloc();
  buffer.data = static_cast<char*>(block);
  buffer.capacity = capacity;
}

}  // namespace

InputBuffer::~InputBuffer() { release_block(data); }

char* InputBuffer::release() {
  size = capacity = 0;
  return std::exchange(data, nullptr);
}

bool read_to_end(std::FILE* file, InputBuffer& buffer, std::size_t limit) {
  char probe[4096];
  for (;;) {
    const bool full = buffer.size == buffer.capacity;
    char* to = full ? probe : buffer.data + buffer.size;
    std::size_t room = full ? sizeof probe : buffer.capacity - buffer.size;
    std::size_t got = std::fread(to, 1, room, file);
    if (got == 0) return !std::ferror(file);
    if (got > limit - buffer.size) throw_too_large();
    if (full) {
      grow(buffer, buffer.size + got, limit);
      std::memcpy(buffer.data + buffer.size, probe, got);
    }
    buffer.size += got;
  }
}

}  // namespace morvaxel
