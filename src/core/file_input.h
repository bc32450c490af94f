// Reading the rest of a file into one growing block, with a ceiling: a
// source of unknown length (a pipe, a device such as /dev/zero) must end in
// a clear error once it passes what a document can hold, not in exhausted
// memory.
#ifndef MORVAXEL_CORE_FILE_INPUT_H_
#define MORVAXEL_CORE_FILE_INPUT_H_

#include <cstddef>
#include <cstdio>

namespace morvaxel {

// Bytes read so far: a block from allocate_block (given back with
// release_block), `size` of its `capacity` bytes in use. Owns the block until
// release().
struct InputBuffer {
  InputBuffer() = default;
  ~InputBuffer();
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;

  // Hands the block to the caller (who releases it); the buffer is empty
  // after.
  char* release();

  char* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
};

// Appends everything `file` still holds to `buffer`, growing it as needed
// (a large block grows in place, without copying). Throws std::length_error
// as soon as the total would pass `limit` bytes, without reading further,
// and std::bad_alloc when memory runs out. Returns false on a read error.
bool read_to_end(std::FILE* file, InputBuffer& buffer, std::size_t limit);

}  // namespace morvaxel

#endif  // MORVAXEL_CORE_FILE_INPUT_H_
