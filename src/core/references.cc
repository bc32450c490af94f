// memchr jumps from '&' to '&', and the runs between are appended whole, so
// a value with few references costs little more than a copy. A reference
// that is not understood is copied byte for byte: decoding is a convenience
// and must never lose or alter text it cannot read.
#include "core/references.h"

#include <cstdint>
#include <cstring>

namespace morvaxel {
namespace {

// Characters XML 1.0 allows; a reference to any other is kept as written.
bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

std::size_t encode_utf8(std::uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

int digit_value(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the reference at the start of `v` (v[0] is '&') into `out`.
// Returns the bytes of `v` it covers, or 0 when it is not one to decode.
std::size_t decode_one(std::string_view v, char* out, std::size_t& written) {
  static constexpr struct {
    std::string_view name;
    char c;
  } kEntities[] = {{"&lt;", '<'},
                   {"&gt;", '>'},
                   {"&amp;", '&'},
                   {"&quot;", '"'},
                   {"&apos;", '\''}};
  if (v.size() < 4) return 0;
  if (v[1] != '#') {
    for (const auto& e : kEntities) {
      if (v.substr(0, e.name.size()) == e.name) {
        out[0] = e.c;
        written = 1;
        return e.name.size();
      }
    }
    return 0;
  }
  const bool hex = v[2] == 'x';
  std::size_t k = hex ? 3 : 2;
  const std::size_t first_digit = k;
  std::uint32_t code = 0;
  for (; k < v.size(); ++k) {
    int d = digit_value(v[k], hex);
    if (d < 0) break;
    code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    if (code > 0x10FFFF) return 0;  // also stops overflow on long digit runs
  }
  if (k == first_digit || k >= v.size() || v[k] != ';') return 0;
  if (!is_xml_char(code)) return 0;
  written = encode_utf8(code, out);
  return k + 1;
}

}  // namespace

void append_decoded(std::string_view raw, TextBuffer& out) {
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < raw.size()) {
    const void* hit = std::memchr(raw.data() + i, '&', raw.size() - i);
    if (hit == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(hit) - raw.data());
    char buf[4];
    std::size_t written = 0;
    std::size_t used = decode_one(raw.substr(i), buf, written);
    if (used == 0) {
      ++i;
      continue;
    }
    out.append(raw.data() + run, i - run);
    out.append(buf, written);
    i += used;
    run = i;
  }
  out.append(raw.data() + run, raw.size() - run);
}

}  // namespace morvaxel
