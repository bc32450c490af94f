// Detection compares fixed byte patterns at the start and, only for input
// that opens with "<?xml", reads the declaration's encoding pseudo-attribute.
// The transcoders are plain loops over code units with an ASCII shortcut,
// writing into a buffer the caller sized from max_utf8_size, so they make no
// allocation and need no bounds checks on the output.
#include "core/encoding.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace morvaxel {
namespace {

// Works out which encoding a run of XML bytes uses and rewrites it as UTF-8. The three public
// functions share no state and are meant to run in order: detection gives the encoding and mark
// length, the caller drops the mark and sizes a buffer from the bound, then the transcoder fills
// it. Byte order is a template argument, so each 16- or 32-bit loop is compiled once per order.
// This constant is the failure result, a value no real output length reaches.
constexpr std::size_t kFailed = std::numeric_limits<std::size_t>::max();

// The length test comes first because the loop indexes `s` without checking. The cast matters
// where char is signed: 0xEF would otherwise compare as -17 and never match.
bool starts_with(std::string_view s, std::initializer_list<unsigned char> b) {
  if (s.size() < b.size()) return false;
  std::size_t i = 0;
  for (unsigned char c : b) {
    if (static_cast<unsigned char>(s[i++]) != c) return false;
  }
  return true;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The value of encoding="..." or encoding='...' in `decl`, or empty.
std::string_view declared_encoding(std::string_view decl) {
  // A rejected match moves the search on by one character, so a later occurrence can still be
  // accepted.
  for (std::size_t at = decl.find("encoding"); at != std::string_view::npos;
       at = decl.find("encoding", at + 1)) {
    // A whole pseudo-attribute name, not the tail of another word.
    if (at == 0 || !is_space(decl[at - 1])) continue;
    std::size_t k = at + 8;
    while (k < decl.size() && is_space(decl[k])) ++k;
    if (k >= decl.size() || decl[k] != '=') continue;
    ++k;
    while (k < decl.size() && is_space(decl[k])) ++k;
    if (k >= decl.size() || (decl[k] != '"' && decl[k] != '\'')) continue;
    // Searching for the same quote character that opened the value lets the other kind appear
    // inside it.
    std::size_t close = decl.find(decl[k], k + 1);
    if (close == std::string_view::npos) return {};
    return decl.substr(k + 1, close - (k + 1));
  }
  return {};
}

// Returns the position after the last byte written, one to four bytes on. It does not validate, so
// callers must first rule out surrogates and values above 0x10FFFF. For example, 0x20AC becomes E2
// 82 AC.
char* put_utf8(std::uint32_t c, char* out) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Building the value from single bytes makes the result independent of the host's byte order and
// of the alignment of `p`.
template <bool kBigEndian>
std::uint32_t unit16(const unsigned char* p) {
  return kBigEndian ? (std::uint32_t{p[0]} << 8) | p[1]
                    : (std::uint32_t{p[1]} << 8) | p[0];
}

template <bool kBigEndian>
std::uint32_t unit32(const unsigned char* p) {
  // Widening before the shift keeps a top byte of 0x80 or more from overflowing a signed int.
  return kBigEndian
             ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                   (std::uint32_t{p[2]} << 8) | p[3]
             : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) |
                   (std::uint32_t{p[1]} << 8) | p[0];
}

template <bool kBigEndian>
std::size_t utf16_to_utf8(std::string_view input, char* out) {
  // An even length also guarantees that every `p < end` leaves two readable bytes.
  if (input.size() % 2 != 0) return kFailed;
  const auto* p = reinterpret_cast<const unsigned char*>(input.data());
  const auto* end = p + input.size();
  char* o = out;
  while (p < end) {
    std::uint32_t c = unit16<kBigEndian>(p);
    p += 2;
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      // A low surrogate cannot come first, and a high one at the very end has no partner to read.
      if (c >= 0xDC00 || p == end) return kFailed;
      std::uint32_t low = unit16<kBigEndian>(p);
      if (low < 0xDC00 || low > 0xDFFF) return kFailed;
      p += 2;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
    o = put_utf8(c, o);
  }
  return static_cast<std::size_t>(o - out);
}

template <bool kBigEndian>
std::size_t utf32_to_utf8(std::string_view input, char* out) {
  if (input.size() % 4 != 0) return kFailed;
  const auto* p = reinterpret_cast<const unsigned char*>(input.data());
  const auto* end = p + input.size();
  char* o = out;
  for (; p < end; p += 4) {
    std::uint32_t c = unit32<kBigEndian>(p);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kFailed;
    o = put_utf8(c, o);
  }
  return static_cast<std::size_t>(o - out);
}

std::size_t latin1_to_utf8(std::string_view input, char* out) {
  char* o = out;
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    // From 0x80 up, two bytes always suffice: E9 becomes C3 A9.
    if (c < 0x80) {
      *o++ = ch;
    } else {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace

DetectedEncoding detect_encoding(std::string_view input) {
  DetectedEncoding d;
  // Marks first, the four-byte ones before the two-byte ones they begin with.
  if (starts_with(input, {0xEF, 0xBB, 0xBF})) {
    // `encoding` keeps its Utf8 default here.
    d.mark_length = 3;
  } else if (starts_with(input, {0xFF, 0xFE, 0x00, 0x00})) {
    d = {Encoding::Utf32LE, 4, {}};
  } else if (starts_with(input, {0x00, 0x00, 0xFE, 0xFF})) {
    d = {Encoding::Utf32BE, 4, {}};
  } else if (starts_with(input, {0xFF, 0xFE})) {
    d = {Encoding::Utf16LE, 2, {}};
  } else if (starts_with(input, {0xFE, 0xFF})) {
    d = {Encoding::Utf16BE, 2, {}};
  } else if (starts_with(input, {0x3C, 0x00, 0x00, 0x00})) {
    // `mark_length` stays 0 for these patterns, since the matched bytes are markup that must be
    // transcoded.
    d.encoding = Encoding::Utf32LE;
  } else if (starts_with(input, {0x00, 0x00, 0x00, 0x3C})) {
    d.encoding = Encoding::Utf32BE;
  } else if (starts_with(input, {0x3C, 0x00, 0x3F, 0x00})) {
    d.encoding = Encoding::Utf16LE;
  } else if (starts_with(input, {0x00, 0x3C, 0x00, 0x3F})) {
    d.encoding = Encoding::Utf16BE;
  } else if (input.starts_with("<?xml") && input.size() > 5 &&
             is_space(input[5])) {
    std::size_t end = input.find("?>", 5);
    if (end != std::string_view::npos) {
      d.declared = declared_encoding(input.substr(5, end - 5));
    }
  }
  return d;
}

std::size_t max_utf8_size(std::size_t size, Encoding encoding) {
  switch (encoding) {
    case Encoding::Utf8:
    case Encoding::Utf32LE:
    case Encoding::Utf32BE:
      return size;
    case Encoding::Utf16LE:
    case Encoding::Utf16BE:
      // A unit outside the surrogates needs at most three bytes, while a pair turns four input
      // bytes into four. Rounding down an odd size is harmless because the transcoder rejects it
      // before writing.
      return size / 2 * 3;
    case Encoding::Latin1:
      return size * 2;
  }
  return size * 4;
}

std::size_t transcode_to_utf8(std::string_view input, Encoding encoding,
                              char* out) {
  switch (encoding) {
    case Encoding::Utf8:
      // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
      if (!input.empty()) std::memcpy(out, input.data(), input.size());
      return input.size();
    case Encoding::Utf16LE:
      return utf16_to_utf8<false>(input, out);
    case Encoding::Utf16BE:
      return utf16_to_utf8<true>(input, out);
    case Encoding::Utf32LE:
      return utf32_to_utf8<false>(input, out);
    case Encoding::Utf32BE:
      return utf32_to_utf8<true>(input, out);
    case Encoding::Latin1:
      return latin1_to_utf8(input, out);
  }
  // Reached only when `encoding` holds a value outside the enumerators.
  return kFailed;
}

}  // namespace morvaxel
