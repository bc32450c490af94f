// Which character encoding an XML input is in, decided from its first bytes
// alone (a byte-order mark, the byte pattern of "<" or "<?", or the encoding
// named in an XML declaration), and the transcoders that turn the encodings
// the parser cannot read directly into UTF-8 once, before parsing. UTF-8
// input is never copied or converted: detection looks at a few bytes and, at
// most, at the declaration.
#ifndef MORVAXEL_CORE_ENCODING_H_
#define MORVAXEL_CORE_ENCODING_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morvaxel {

enum class Encoding : std::uint8_t {
  Utf8,
  Utf16LE,
  Utf16BE,
  Utf32LE,
  Utf32BE,
  Latin1,  // ISO-8859-1: each byte is the code point of the same value
};

struct DetectedEncoding {
  // From a byte-order mark or a byte pattern; Utf8 when neither says
  // otherwise (a declaration's name is then in `declared`).
  Encoding encoding = Encoding::Utf8;
  // Bytes of byte-order mark at the start, which are not text.
  std::size_t mark_length = 0;
  // The name in the XML declaration's encoding="..." (a view into the
  // input), when neither a mark nor a pattern decided; empty otherwise. The
  // caller resolves it, since which names mean what is the codec registry's
  // business.
  std::string_view declared;
};

// Looks at the start of `input` only: a byte-order mark (EF BB BF, FF FE 00
// 00, 00 00 FE FF, FF FE, FE FF), else the pattern of '<' or "<?" in UTF-32
// or UTF-16 (3C 00 00 00, 00 00 00 3C, 3C 00 3F 00, 00 3C 00 3F), else, for
// input starting with "<?xml", the encoding pseudo-attribute of the
// declaration up to its first "?>". Never fails.
DetectedEncoding detect_encoding(std::string_view input);

// Upper bound of the UTF-8 size of `size` bytes of input in `encoding`.
std::size_t max_utf8_size(std::size_t size, Encoding encoding);

// Writes the UTF-8 form of `input` (read as `encoding`, without its mark) to
// out[0..max_utf8_size(input.size(), encoding)) and returns its length.
// Returns SIZE_MAX, with `out` partly written, when the input does not
// decode: a length that is not a whole number of code units, an unpaired
// surrogate, a code point above U+10FFFF. Utf8 input is copied unchecked.
// Never throws.
std::size_t transcode_to_utf8(std::string_view input, Encoding encoding,
                              char* out);

}  // namespace morvaxel

#endif  // MORVAXEL_CORE_ENCODING_H_
