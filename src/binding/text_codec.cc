// Both directions scan once to size the result, then fill it (the scanning
// and conversions are core/utf8). On any fault the decoder hands the bytes
// to CPython's codec, which raises the exact UnicodeDecodeError.
#include "binding/text_codec.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "binding/without_gil.h"
#include "core/block.h"
#include "core/utf8.h"

namespace morvaxel::binding {
namespace {

// Below this many bytes the scan costs more than CPython's one-pass codec
// saves.
constexpr std::size_t kLargeText = std::size_t{64} << 10;

PyObject* new_ascii(std::string_view bytes) {
  const std::size_t n = bytes.size();
  PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
  if (s == nullptr) return nullptr;
  if (n >= kLargeText) advise_huge_pages(PyUnicode_DATA(s), n);
  if (n != 0) std::memcpy(PyUnicode_DATA(s), bytes.data(), n);
  return s;
}

}  // namespace

PyObject* decode_utf8(std::string_view bytes) {
  const std::size_t n = bytes.size();
  if (n < kLargeText) {
    if (is_ascii(bytes)) return new_ascii(bytes);
    return PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(n),
                                nullptr);
  }
  const Utf8Scan s = scan_utf8(bytes);
  if (!s.valid) {
    return PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(n),
                                nullptr);
  }
  if (s.max < 0x80) return new_ascii(bytes);
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(s.chars), s.max);
  if (str == nullptr) return nullptr;
  int kind = PyUnicode_KIND(str);
  advise_huge_pages(PyUnicode_DATA(str), s.chars * static_cast<unsigned>(kind));
  switch (kind) {
    case PyUnicode_1BYTE_KIND:
      decode_utf8_units(bytes, PyUnicode_1BYTE_DATA(str));
      break;
    case PyUnicode_2BYTE_KIND:
      decode_utf8_units(bytes, PyUnicode_2BYTE_DATA(str));
      break;
    default:
      decode_utf8_units(bytes, PyUnicode_4BYTE_DATA(str));
      break;
  }
  return str;
}

pybind11::str to_str(std::string_view bytes) {
  PyObject* s = decode_utf8(bytes);
  if (s == nullptr) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::str>(s);
}

bool encode_utf8(PyObject* str, Block& out, std::size_t& size) {
  const std::size_t n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(str));
  const int kind = PyUnicode_KIND(str);
  const void* data = PyUnicode_DATA(str);
  // A str's characters never change, so a large one is encoded without the
  // lock; the caller's reference keeps it alive.
  return without_gil(n * static_cast<std::size_t>(kind), [&] {
    if (kind == PyUnicode_1BYTE_KIND) {
      // Room for every character taking two bytes spares the pass that
      // would count them (measured: 50 MB of European text encoded in 10
      // ms instead of 17); only the pages written are ever touched. Where
      // even that room is refused, the characters are counted first.
      const auto* units = static_cast<const Py_UCS1*>(data);
      if (char* block = static_cast<char*>(allocate_block(2 * n + 1))) {
        out.reset(block);
        size = encode_utf8_units(units, n, block);
        return true;
      }
    }
    bool ok = false;
    switch (kind) {
      case PyUnicode_1BYTE_KIND:
        size = utf8_size_of_units(static_cast<const Py_UCS1*>(data), n);
        ok = true;
        break;
      case PyUnicode_2BYTE_KIND:
        ok = utf8_size_of_units(static_cast<const Py_UCS2*>(data), n, size);
        break;
      default:
        ok = utf8_size_of_units(static_cast<const Py_UCS4*>(data), n, size);
        break;
    }
    if (!ok) return false;
    char* block = static_cast<char*>(allocate_block(size == 0 ? 1 : size));
    if (block == nullptr) throw std::bad_alloc();
    out.reset(block);
    switch (kind) {
      case PyUnicode_1BYTE_KIND:
        encode_utf8_units(static_cast<const Py_UCS1*>(data), n, block);
        break;
      case PyUnicode_2BYTE_KIND:
        encode_utf8_units(static_cast<const Py_UCS2*>(data), n, block);
        break;
      default:
        encode_utf8_units(static_cast<const Py_UCS4*>(data), n, block);
        break;
    }
    return true;
  });
}

std::string lone_surrogate_message(PyObject* str) {
  const Py_ssize_t length = PyUnicode_GET_LENGTH(str);
  Py_ssize_t at = 0;
  Py_UCS4 c = 0;
  for (; at < length; ++at) {
    c = PyUnicode_READ_CHAR(str, at);
    if (c >= 0xD800 && c <= 0xDFFF) break;
  }
  char code[8];
  std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(c));
  return "the str holds a lone surrogate (U+" + std::string(code) +
         " at index " + std::to_string(at) + "), which XML text cannot contain";
}

}  // namespace morvaxel::binding
