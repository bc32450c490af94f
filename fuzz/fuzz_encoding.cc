// Fuzzes encoding detection and the conversions to UTF-8. Detection must
// report a mark that is really at the start, a byte pattern only where the
// input has it, and a declared name only from inside the first XML
// declaration. Every conversion of the same bytes (whatever detection says)
// must agree with a plain code-unit-at-a-time reference on success and on
// the text, stay within the size max_utf8_size promised, and give valid
// UTF-8; the converted text of the detected encoding must parse into a
// sound node table, with references kept or decoded.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document.h"
#include "core/encoding.h"
#include "core/utf8.h"
#include "core/xml_parser.h"
#include "fuzz_check.h"
#include "testing/invariants.h"

using morvaxel::Encoding;
using morvaxel::fuzz::check;

namespace {

constexpr std::size_t kFailed = std::numeric_limits<std::size_t>::max();

void put_utf8(std::uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Code unit `i` of `width` bytes in the given byte order.
std::uint32_t unit(std::string_view in, std::size_t i, std::size_t width,
                   bool big_endian) {
  std::uint32_t u = 0;
  for (std::size_t k = 0; k < width; ++k) {
    const std::size_t at = i * width + (big_endian ? k : width - 1 - k);
    u = u << 8 | static_cast<unsigned char>(in[at]);
  }
  return u;
}

// What the input reads as in `encoding`, or nothing when it does not decode.
std::optional<std::string> reference(std::string_view in, Encoding encoding) {
  std::string out;
  switch (encoding) {
    case Encoding::Utf8:
      return std::string(in);
    case Encoding::Latin1:
      for (char c : in) put_utf8(static_cast<unsigned char>(c), out);
      return out;
    case Encoding::Utf16LE:
    case Encoding::Utf16BE: {
      const bool be = encoding == Encoding::Utf16BE;
      if (in.size() % 2 != 0) return std::nullopt;
      const std::size_t n = in.size() / 2;
      for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t c = unit(in, i, 2, be);
        if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
        if (c >= 0xD800 && c <= 0xDBFF) {
          if (i + 1 == n) return std::nullopt;
          const std::uint32_t low = unit(in, ++i, 2, be);
          if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        }
        put_utf8(c, out);
      }
      return out;
    }
    case Encoding::Utf32LE:
    case Encoding::Utf32BE: {
      const bool be = encoding == Encoding::Utf32BE;
      if (in.size() % 4 != 0) return std::nullopt;
      for (std::size_t i = 0; i < in.size() / 4; ++i) {
        const std::uint32_t c = unit(in, i, 4, be);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        put_utf8(c, out);
      }
      return out;
    }
  }
  return std::nullopt;
}

bool starts_with(std::string_view s, std::initializer_list<unsigned char> b) {
  if (s.size() < b.size()) return false;
  std::size_t i = 0;
  for (unsigned char c : b) {
    if (static_cast<unsigned char>(s[i++]) != c) return false;
  }
  return true;
}

// Byte-order marks and the patterns of '<' or "<?", longest first where one
// begins another: the first that matches decides.
struct Signature {
  std::initializer_list<unsigned char> bytes;
  Encoding encoding;
  std::size_t mark;
};
const Signature kSignatures[] = {
    {{0xEF, 0xBB, 0xBF}, Encoding::Utf8, 3},
    {{0xFF, 0xFE, 0x00, 0x00}, Encoding::Utf32LE, 4},
    {{0x00, 0x00, 0xFE, 0xFF}, Encoding::Utf32BE, 4},
    {{0xFF, 0xFE}, Encoding::Utf16LE, 2},
    {{0xFE, 0xFF}, Encoding::Utf16BE, 2},
    {{0x3C, 0x00, 0x00, 0x00}, Encoding::Utf32LE, 0},
    {{0x00, 0x00, 0x00, 0x3C}, Encoding::Utf32BE, 0},
    {{0x3C, 0x00, 0x3F, 0x00}, Encoding::Utf16LE, 0},
    {{0x00, 0x3C, 0x00, 0x3F}, Encoding::Utf16BE, 0},
};

void check_detection(std::string_view in, const morvaxel::DetectedEncoding& d) {
  const Signature* expected = nullptr;
  for (const Signature& s : kSignatures) {
    if (starts_with(in, s.bytes)) {
      expected = &s;
      break;
    }
  }
  if (expected != nullptr) {
    check(d.encoding == expected->encoding && d.mark_length == expected->mark,
          "mark or pattern not taken");
    check(d.declared.empty(), "a declaration read despite a mark or pattern");
    return;
  }
  check(d.encoding == Encoding::Utf8 && d.mark_length == 0,
        "an encoding without its mark or pattern");
  if (d.declared.empty()) return;
  check(in.starts_with("<?xml"), "a declared name without a declaration");
  const std::size_t end = in.find("?>");
  check(end != std::string_view::npos, "a declaration without its end");
  check(d.declared.data() >= in.data() + 5 &&
            d.declared.data() + d.declared.size() <= in.data() + end,
        "the declared name lies outside the declaration");
  // Between a pair of the same quote, which the name does not hold.
  const char quote = d.declared.data()[-1];
  check((quote == '"' || quote == '\'') &&
            d.declared.data()[d.declared.size()] == quote &&
            d.declared.find(quote) == std::string_view::npos,
        "the declared name is not a quoted value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const morvaxel::DetectedEncoding detected = morvaxel::detect_encoding(in);
  check_detection(in, detected);

  for (Encoding e : {Encoding::Utf8, Encoding::Utf16LE, Encoding::Utf16BE,
                     Encoding::Utf32LE, Encoding::Utf32BE, Encoding::Latin1}) {
    // Exactly the promised size, so a sanitizer build sees any overrun.
    std::vector<char> out(morvaxel::max_utf8_size(size, e));
    const std::size_t n = morvaxel::transcode_to_utf8(in, e, out.data());
    const std::optional<std::string> expected = reference(in, e);
    check((n != kFailed) == expected.has_value(),
          "conversion succeeds where the reference fails, or the reverse");
    if (n == kFailed) continue;
    check(n <= out.size(), "conversion wrote past max_utf8_size");
    const std::string_view text(out.data(), n);
    check(text == *expected, "converted text differs from the reference");
    if (e != Encoding::Utf8) {
      check(morvaxel::scan_utf8(text).valid, "conversion gave invalid UTF-8");
    }
  }

  const std::string_view body = in.substr(detected.mark_length);
  std::vector<char> out(
      morvaxel::max_utf8_size(body.size(), detected.encoding));
  const std::size_t n =
      morvaxel::transcode_to_utf8(body, detected.encoding, out.data());
  // What does not decode is parsed as the bytes it is.
  const std::string_view text =
      n == kFailed ? in : std::string_view(out.data(), n);
  for (bool decode : {false, true}) {
    morvaxel::ParseOptions options;
    options.decode_references = decode;
    morvaxel::Document doc =
        morvaxel::parse_document(text.data(), text.size(), options);
    const std::string fault =
        morvaxel::testing::check_invariants(doc, text.size());
    check(fault.empty(), "node table invariants", fault);
  }
  return 0;
}
