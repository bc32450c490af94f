// Both directions scan once to size the result, then fill it. ASCII runs,
// the bulk of XML, go 16 bytes at a time: one vector load and a movemask
// tell whether any byte has its high bit set. The decoder validates
// completely in its scan (shortest forms only, no surrogates, nothing above
// U+10FFFF), so the fill can trust its input; on any fault it hands the
// bytes to CPython's codec, which raises the exact UnicodeDecodeError.
#include "binding/text_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/block.h"

namespace morvaxel::binding {
namespace {

// Below this many bytes the scan costs more than CPython's one-pass codec
// saves.
constexpr std::size_t kLargeText = std::size_t{64} << 10;

using Byte = unsigned char;

// Bits of the high-bit bytes among the 16 at p (bit i for p[i]).
inline unsigned high_bits16(const Byte* p) {
#if defined(__SSE2__)
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
#else
  unsigned bits = 0;
  for (int i = 0; i < 16; ++i) bits |= unsigned{p[i] >> 7} << i;
  return bits;
#endif
}

// The number of bytes of 0x80 or more: the extra byte each of them needs in
// UTF-8. Sixteen lanes count at once, folded every 255 rounds before a lane
// can overflow (a portable build has no popcount instruction to lean on).
std::size_t count_high_bytes(const Byte* p, std::size_t n) {
  std::size_t total = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  while (n - i >= 16) {
    const std::size_t rounds = std::min<std::size_t>((n - i) / 16, 255);
    __m128i lanes = zero;
    for (std::size_t r = 0; r < rounds; ++r, i += 16) {
      const __m128i v =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmplt_epi8(v, zero));  // -1 per high byte
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    total += static_cast<std::size_t>(_mm_extract_epi16(sums, 0)) +
             static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < n; ++i) total += p[i] >> 7;
  return total;
}

bool is_ascii(const Byte* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    if (high_bits16(p + i) != 0) return false;
  }
  Byte any = 0;
  for (; i < n; ++i) any |= p[i];
  return any < 0x80;
}

bool is_continuation(Byte b) { return (b & 0xC0) == 0x80; }

struct Scan {
  bool valid = true;
  std::size_t chars = 0;
  Py_UCS4 max = 0;
};

// Validates strict UTF-8 and counts its code points and their maximum.
Scan scan(const Byte* p, std::size_t n) {
  Scan s;
  std::size_t i = 0;
  while (i < n) {
    if (i + 16 <= n && high_bits16(p + i) == 0) {
      i += 16;
      s.chars += 16;
      continue;
    }
    Byte c = p[i];
    if (c < 0x80) {
      s.max = std::max<Py_UCS4>(s.max, c);
      ++i;
      ++s.chars;
      continue;
    }
    Py_UCS4 cp;
    std::size_t len;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      if (n - i < 2 || !is_continuation(p[i + 1])) return {false};
      cp = (Py_UCS4{c} & 0x1F) << 6 | (p[i + 1] & 0x3F);
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (n - i < 3) return {false};
      Byte b1 = p[i + 1];
      Byte lo = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
      Byte hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
      if (b1 < lo || b1 > hi || !is_continuation(p[i + 2])) return {false};
      cp = (Py_UCS4{c} & 0x0F) << 12 | Py_UCS4{b1 & 0x3Fu} << 6 |
           (p[i + 2] & 0x3F);
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (n - i < 4) return {false};
      Byte b1 = p[i + 1];
      Byte lo = c == 0xF0 ? 0x90 : 0x80;  // no overlong forms
      Byte hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
      if (b1 < lo || b1 > hi || !is_continuation(p[i + 2]) ||
          !is_continuation(p[i + 3])) {
        return {false};
      }
      cp = (Py_UCS4{c} & 0x07) << 18 | Py_UCS4{b1 & 0x3Fu} << 12 |
           Py_UCS4{p[i + 2] & 0x3Fu} << 6 | (p[i + 3] & 0x3F);
    } else {
      return {false};
    }
    s.max = std::max(s.max, cp);
    i += len;
    ++s.chars;
  }
  return s;
}

// Decodes validated UTF-8 into code units of type Unit.
template <typename Unit>
void fill(const Byte* p, std::size_t n, Unit* out) {
  std::size_t i = 0;
  while (i < n) {
    if (i + 16 <= n && high_bits16(p + i) == 0) {
      for (int k = 0; k < 16; ++k) out[k] = p[i + k];
      out += 16;
      i += 16;
      continue;
    }
    Byte c = p[i];
    if (c < 0x80) {
      *out++ = c;
      i += 1;
    } else if (c < 0xE0) {
      *out++ = static_cast<Unit>((c & 0x1F) << 6 | (p[i + 1] & 0x3F));
      i += 2;
    } else if (c < 0xF0) {
      *out++ = static_cast<Unit>((c & 0x0F) << 12 | (p[i + 1] & 0x3F) << 6 |
                                 (p[i + 2] & 0x3F));
      i += 3;
    } else {
      *out++ = static_cast<Unit>((c & 0x07) << 18 | (p[i + 1] & 0x3F) << 12 |
                                 (p[i + 2] & 0x3F) << 6 | (p[i + 3] & 0x3F));
      i += 4;
    }
  }
}

PyObject* new_ascii(const Byte* p, std::size_t n) {
  PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
  if (s == nullptr) return nullptr;
  if (n >= kLargeText) advise_huge_pages(PyUnicode_DATA(s), n);
  if (n != 0) std::memcpy(PyUnicode_DATA(s), p, n);
  return s;
}

// UTF-8 length of the code units data[0..n).
template <typename Unit>
bool encoded_size(const Unit* data, std::size_t n, std::size_t& size) {
  size = n;
  for (std::size_t i = 0; i < n; ++i) {
    Py_UCS4 c = data[i];
    if (c < 0x80) continue;
    if (c < 0x800) {
      size += 1;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return false;
    } else {
      size += c < 0x10000 ? 2 : 3;
    }
  }
  return true;
}

template <typename Unit>
void encode(const Unit* data, std::size_t n, Byte* out) {
  for (std::size_t i = 0; i < n; ++i) {
    Py_UCS4 c = data[i];
    if (c < 0x80) {
      *out++ = static_cast<Byte>(c);
    } else if (c < 0x800) {
      *out++ = static_cast<Byte>(0xC0 | c >> 6);
      *out++ = static_cast<Byte>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *out++ = static_cast<Byte>(0xE0 | c >> 12);
      *out++ = static_cast<Byte>(0x80 | (c >> 6 & 0x3F));
      *out++ = static_cast<Byte>(0x80 | (c & 0x3F));
    } else {
      *out++ = static_cast<Byte>(0xF0 | c >> 18);
      *out++ = static_cast<Byte>(0x80 | (c >> 12 & 0x3F));
      *out++ = static_cast<Byte>(0x80 | (c >> 6 & 0x3F));
      *out++ = static_cast<Byte>(0x80 | (c & 0x3F));
    }
  }
}

// Latin-1 text is mostly ASCII: copy ASCII runs 16 bytes at a time.
void encode_latin1(const Byte* data, std::size_t n, Byte* out) {
  std::size_t i = 0;
  while (i < n) {
    if (i + 16 <= n && high_bits16(data + i) == 0) {
      std::memcpy(out, data + i, 16);
      out += 16;
      i += 16;
      continue;
    }
    Byte c = data[i++];
    if (c < 0x80) {
      *out++ = c;
    } else {
      *out++ = static_cast<Byte>(0xC0 | c >> 6);
      *out++ = static_cast<Byte>(0x80 | (c & 0x3F));
    }
  }
}

}  // namespace

Utf8Summary summarize_utf8(std::string_view bytes) {
  Scan s = scan(reinterpret_cast<const Byte*>(bytes.data()), bytes.size());
  return {s.valid, s.max};
}

std::size_t utf8_to_latin1_in_place(char* data, std::size_t size,
                                    bool& any_high) {
  Byte* p = reinterpret_cast<Byte*>(data);
  std::size_t in = 0, out = 0;
  any_high = false;
  while (in < size) {
    if (in + 16 <= size && high_bits16(p + in) == 0) {
      std::memmove(p + out, p + in, 16);
      in += 16;
      out += 16;
      continue;
    }
    Byte c = p[in];
    if (c < 0x80) {
      p[out++] = c;
      in += 1;
    } else {  // C2 or C3 and one continuation byte: U+0080 to U+00FF
      p[out++] = static_cast<Byte>((c & 0x03) << 6 | (p[in + 1] & 0x3F));
      in += 2;
      any_high = true;
    }
  }
  return out;
}

PyObject* decode_utf8(std::string_view bytes) {
  const Byte* p = reinterpret_cast<const Byte*>(bytes.data());
  std::size_t n = bytes.size();
  if (n < kLargeText) {
    if (is_ascii(p, n)) return new_ascii(p, n);
    return PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(n),
                                nullptr);
  }
  Scan s = scan(p, n);
  if (!s.valid) {
    return PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(n),
                                nullptr);
  }
  if (s.max < 0x80) return new_ascii(p, n);
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(s.chars), s.max);
  if (str == nullptr) return nullptr;
  int kind = PyUnicode_KIND(str);
  advise_huge_pages(PyUnicode_DATA(str), s.chars * static_cast<unsigned>(kind));
  switch (kind) {
    case PyUnicode_1BYTE_KIND:
      fill(p, n, PyUnicode_1BYTE_DATA(str));
      break;
    case PyUnicode_2BYTE_KIND:
      fill(p, n, PyUnicode_2BYTE_DATA(str));
      break;
    default:
      fill(p, n, PyUnicode_4BYTE_DATA(str));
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
  std::size_t n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(str));
  int kind = PyUnicode_KIND(str);
  const void* data = PyUnicode_DATA(str);
  bool ok = false;
  switch (kind) {
    case PyUnicode_1BYTE_KIND: {
      size = n + count_high_bytes(static_cast<const Byte*>(data), n);
      ok = true;
      break;
    }
    case PyUnicode_2BYTE_KIND:
      ok = encoded_size(static_cast<const Py_UCS2*>(data), n, size);
      break;
    default:
      ok = encoded_size(static_cast<const Py_UCS4*>(data), n, size);
      break;
  }
  if (!ok) return false;
  char* block = static_cast<char*>(allocate_block(size == 0 ? 1 : size));
  if (block == nullptr) throw std::bad_alloc();
  out.reset(block);
  Byte* dst = reinterpret_cast<Byte*>(block);
  switch (kind) {
    case PyUnicode_1BYTE_KIND:
      encode_latin1(static_cast<const Byte*>(data), n, dst);
      break;
    case PyUnicode_2BYTE_KIND:
      encode(static_cast<const Py_UCS2*>(data), n, dst);
      break;
    default:
      encode(static_cast<const Py_UCS4*>(data), n, dst);
      break;
  }
  return true;
}

}  // namespace morvaxel::binding
