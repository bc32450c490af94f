// Conversions between UTF-8 bytes and Python str objects, for the binding's
// large texts. CPython's own codecs write into memory they have just
// allocated, one 4 KiB page fault at a time, and its decoder widens its
// result in a second copy when it meets a non-ASCII character. These scan
// first (core/utf8), so that the result is allocated once at its final
// size and kind, and ask for huge pages before writing a large one. Results
// are exactly those of the strict UTF-8 codec.
#ifndef MORVAXEL_BINDING_TEXT_CODEC_H_
#define MORVAXEL_BINDING_TEXT_CODEC_H_

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/block.h"

namespace morvaxel::binding {

struct FreeBlock {
  void operator()(char* p) const { release_block(p); }
};
// A block from morvaxel::allocate_block.
using Block = std::unique_ptr<char, FreeBlock>;

// A new str holding `bytes` decoded as strict UTF-8, or nullptr with
// UnicodeDecodeError (or MemoryError) set.
PyObject* decode_utf8(std::string_view bytes);

// decode_utf8 as a pybind11 str: throws error_already_set (with
// UnicodeDecodeError or MemoryError) instead of returning nullptr.
pybind11::str to_str(std::string_view bytes);

// The UTF-8 encoding of `str` in a new block, for a str that is not ASCII.
// Returns false, with nothing set, when `str` holds a surrogate code point,
// which UTF-8 cannot encode; throws std::bad_alloc when out of memory.
// Called with the interpreter lock held, which it lets go while it encodes a
// large str.
bool encode_utf8(PyObject* str, Block& out, std::size_t& size);

// Why encode_utf8 refused `str`: its first surrogate code point and where it
// stands, as a sentence for an error message.
std::string lone_surrogate_message(PyObject* str);

}  // namespace morvaxel::binding

#endif  // MORVAXEL_BINDING_TEXT_CODEC_H_
