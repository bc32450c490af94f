// Strict UTF-8: validating scans, decoding into fixed-width code units and
// encoding back, for large texts. Strict means shortest forms only, no
// surrogate code points (U+D800 to U+DFFF) and nothing above U+10FFFF: the
// text every user string is read as, so valid here must mean exactly what
// Python's strict "utf-8" codec accepts. The scans go 16 bytes at a time
// over ASCII runs, the bulk of XML. Nothing here allocates or fails.
#ifndef MORVAXEL_CORE_UTF8_H_
#define MORVAXEL_CORE_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morvaxel {

// What a scan of UTF-8 text found. `chars` and `max` describe the text
// only when `valid`. `max` is the largest code point when that is U+0080 or
// above; for ASCII text it is only some value below 0x80 (ASCII runs are
// skipped 16 bytes at a time without looking at their values).
struct Utf8Scan {
  bool valid = true;
  std::size_t chars = 0;
  std::uint32_t max = 0;
};

// Validates `bytes` as strict UTF-8 and counts its code points.
Utf8Scan scan_utf8(std::string_view bytes);

// Whether every byte of `bytes` is below 0x80.
bool is_ascii(std::string_view bytes);

// Decodes `bytes`, which scan_utf8 found valid, into out[0..chars). Each
// code point must fit the unit (max below 0x100 for one byte, 0x10000 for
// two); anything else is undefined.
void decode_utf8_units(std::string_view bytes, std::uint8_t* out);
void decode_utf8_units(std::string_view bytes, std::uint16_t* out);
void decode_utf8_units(std::string_view bytes, std::uint32_t* out);

// Rewrites data[0..size), valid UTF-8 whose code points are all below
// U+0100, as Latin-1 in place (each character takes one byte, so the
// rewrite never overtakes its input). Returns the number of characters;
// `any_high` tells whether one of them is U+0080 or above.
std::size_t utf8_to_latin1_in_place(char* data, std::size_t size,
                                    bool& any_high);

// The UTF-8 length of the code points units[0..n) (Latin-1, UCS-2 or
// UCS-4). Returns false, leaving `size` unspecified, when one of them is a
// surrogate, which UTF-8 cannot encode; Latin-1 never has one.
std::size_t utf8_size_of_units(const std::uint8_t* units, std::size_t n);
bool utf8_size_of_units(const std::uint16_t* units, std::size_t n,
                        std::size_t& size);
bool utf8_size_of_units(const std::uint32_t* units, std::size_t n,
                        std::size_t& size);

// Writes the UTF-8 encoding of units[0..n) to `out`, which has room for
// the size utf8_size_of_units gave (or for two bytes per Latin-1 unit), and
// returns the bytes written; the units hold no surrogate.
std::size_t encode_utf8_units(const std::uint8_t* units, std::size_t n,
                              char* out);
std::size_t encode_utf8_units(const std::uint16_t* units, std::size_t n,
                              char* out);
std::size_t encode_utf8_units(const std::uint32_t* units, std::size_t n,
                              char* out);

}  // namespace morvaxel

#endif  // MORVAXEL_CORE_UTF8_H_
