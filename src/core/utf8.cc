// Every loop steps over 16 ASCII bytes at once where it can: one vector
// load and a movemask tell whether any byte has its high bit set. The scan
// validates completely (shortest forms only, no surrogates, nothing above
// U+10FFFF), so decoding can trust its input.
#include "core/utf8.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvaxel {
namespace {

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

bool all_ascii(const Byte* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    if (high_bits16(p + i) != 0) return false;
  }
  Byte any = 0;
  for (; i < n; ++i) any |= p[i];
  return any < 0x80;
}

bool is_continuation(Byte b) { return (b & 0xC0) == 0x80; }

// Validates strict UTF-8 and counts its code points and their maximum.
Utf8Scan scan(const Byte* p, std::size_t n) {
  Utf8Scan s;
  std::size_t i = 0;
  while (i < n) {
    if (i + 16 <= n && high_bits16(p + i) == 0) {
      i += 16;
      s.chars += 16;
      continue;
    }
    Byte c = p[i];
    if (c < 0x80) {
      s.max = std::max<std::uint32_t>(s.max, c);
      ++i;
      ++s.chars;
      continue;
    }
    std::uint32_t cp;
    std::size_t len;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      if (n - i < 2 || !is_continuation(p[i + 1])) return {false};
      cp = (std::uint32_t{c} & 0x1F) << 6 | (p[i + 1] & 0x3F);
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (n - i < 3) return {false};
      Byte b1 = p[i + 1];
      Byte lo = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
      Byte hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
      if (b1 < lo || b1 > hi || !is_continuation(p[i + 2])) return {false};
      cp = (std::uint32_t{c} & 0x0F) << 12 | std::uint32_t{b1 & 0x3Fu} << 6 |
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
      cp = (std::uint32_t{c} & 0x07) << 18 | std::uint32_t{b1 & 0x3Fu} << 12 |
           std::uint32_t{p[i + 2] & 0x3Fu} << 6 | (p[i + 3] & 0x3F);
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

// UTF-8 length of the code units data[0..n).
template <typename Unit>
bool encoded_size(const Unit* data, std::size_t n, std::size_t& size) {
  size = n;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t c = data[i];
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
std::size_t encode(const Unit* data, std::size_t n, Byte* out) {
  Byte* const start = out;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t c = data[i];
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
  return static_cast<std::size_t>(out - start);
}

// Latin-1 text is mostly ASCII: copy ASCII runs 16 bytes at a time.
std::size_t encode_latin1(const Byte* data, std::size_t n, Byte* out) {
  Byte* const start = out;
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
  return static_cast<std::size_t>(out - start);
}

}  // namespace

Utf8Scan scan_utf8(std::string_view bytes) {
  return scan(reinterpret_cast<const Byte*>(bytes.data()), bytes.size());
}

bool is_ascii(std::string_view bytes) {
  return all_ascii(reinterpret_cast<const Byte*>(bytes.data()), bytes.size());
}

void decode_utf8_units(std::string_view bytes, std::uint8_t* out) {
  fill(reinterpret_cast<const Byte*>(bytes.data()), bytes.size(), out);
}
void decode_utf8_units(std::string_view bytes, std::uint16_t* out) {
  fill(reinterpret_cast<const Byte*>(bytes.data()), bytes.size(), out);
}
void decode_utf8_units(std::string_view bytes, std::uint32_t* out) {
  fill(reinterpret_cast<const Byte*>(bytes.data()), bytes.size(), out);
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

std::size_t utf8_size_of_units(const std::uint8_t* units, std::size_t n) {
  return n + count_high_bytes(units, n);
}
bool utf8_size_of_units(const std::uint16_t* units, std::size_t n,
                        std::size_t& size) {
  return encoded_size(units, n, size);
}
bool utf8_size_of_units(const std::uint32_t* units, std::size_t n,
                        std::size_t& size) {
  return encoded_size(units, n, size);
}

std::size_t encode_utf8_units(const std::uint8_t* units, std::size_t n,
                              char* out) {
  return encode_latin1(units, n, reinterpret_cast<Byte*>(out));
}
std::size_t encode_utf8_units(const std::uint16_t* units, std::size_t n,
                              char* out) {
  return encode(units, n, reinterpret_cast<Byte*>(out));
}
std::size_t encode_utf8_units(const std::uint32_t* units, std::size_t n,
                              char* out) {
  return encode(units, n, reinterpret_cast<Byte*>(out));
}

}  // namespace morvaxel
