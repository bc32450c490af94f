// Fuzzes strict UTF-8 handling against a plain byte-at-a-time reference:
// the scan must agree with it on validity, length and (from U+0080 up) the
// largest code point; valid text must decode into every wide enough unit
// and encode back to the same bytes, and convert to Latin-1 in place when
// it fits. The same bytes read as UCS-2 and UCS-4 code units must encode
// unless they hold a surrogate, and what they encode to must scan as valid.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"
#include "fuzz_check.h"

using morvaxel::fuzz::check;

namespace {

struct Reference {
  bool valid = true;
  std::size_t chars = 0;
  std::uint32_t max = 0;
  std::vector<std::uint32_t> code_points;
};

// Well-formed sequences as the Unicode standard tabulates them: the lead
// byte fixes the length and the range of the second byte.
Reference reference_decode(const std::uint8_t* p, std::size_t n) {
  const auto invalid = [] {
    Reference bad;
    bad.valid = false;
    return bad;
  };
  Reference r;
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t c = p[i];
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return invalid();
    }
    if (n - i < len) return invalid();
    for (std::size_t k = 1; k < len; ++k) {
      const std::uint8_t b = p[i + k];
      const std::uint8_t min = k == 1 ? lo : 0x80;
      const std::uint8_t max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) return invalid();
      cp = cp << 6 | (b & 0x3F);
    }
    r.code_points.push_back(cp);
    if (cp > r.max) r.max = cp;
    i += len;
  }
  r.chars = r.code_points.size();
  return r;
}

template <typename Unit>
void check_round_trip(std::string_view text, const Reference& ref) {
  std::vector<Unit> units(ref.chars);
  morvaxel::decode_utf8_units(text, units.data());
  for (std::size_t i = 0; i < ref.chars; ++i) {
    check(units[i] == ref.code_points[i], "decoded unit differs");
  }
  std::size_t size = 0;
  if constexpr (sizeof(Unit) == 1) {
    size = morvaxel::utf8_size_of_units(units.data(), units.size());
  } else {
    check(morvaxel::utf8_size_of_units(units.data(), units.size(), size),
          "valid text has no encoding");
  }
  check(size == text.size(), "encoded size differs from the input's");
  std::string back(size, '\0');
  check(morvaxel::encode_utf8_units(units.data(), units.size(), back.data()) ==
            size,
        "encoding writes other than its counted size");
  check(back == text, "encoding does not give back the input");
}

template <typename Unit>
void check_units(const std::uint8_t* data, std::size_t size,
                 std::uint32_t limit) {
  std::vector<Unit> units(size / sizeof(Unit));
  if (!units.empty())
    std::memcpy(units.data(), data, units.size() * sizeof(Unit));
  bool surrogate = false;
  for (Unit& u : units) {
    u = static_cast<Unit>(u % limit);  // what a str can hold
    surrogate |= u >= 0xD800 && u <= 0xDFFF;
  }
  std::size_t encoded = 0;
  const bool ok =
      morvaxel::utf8_size_of_units(units.data(), units.size(), encoded);
  check(ok == !surrogate, "surrogates and only they have no encoding");
  if (!ok) return;
  std::string text(encoded, '\0');
  check(morvaxel::encode_utf8_units(units.data(), units.size(), text.data()) ==
            encoded,
        "encoding writes other than its counted size");
  const morvaxel::Utf8Scan s = morvaxel::scan_utf8(text);
  check(s.valid && s.chars == units.size(), "encoded units do not scan back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Reference ref = reference_decode(data, size);
  const morvaxel::Utf8Scan s = morvaxel::scan_utf8(text);
  check(s.valid == ref.valid, "validity differs from the reference");

  bool ascii = true;
  for (std::size_t i = 0; i < size; ++i) ascii &= data[i] < 0x80;
  check(morvaxel::is_ascii(text) == ascii, "is_ascii is wrong");

  if (ref.valid) {
    check(s.chars == ref.chars, "character count differs");
    check(ref.max < 0x80 ? s.max < 0x80 : s.max == ref.max,
          "largest code point differs");
    check_round_trip<std::uint32_t>(text, ref);
    if (ref.max < 0x10000) check_round_trip<std::uint16_t>(text, ref);
    if (ref.max < 0x100) {
      check_round_trip<std::uint8_t>(text, ref);
      std::string latin1(text);
      bool any_high = false;
      const std::size_t n = morvaxel::utf8_to_latin1_in_place(
          latin1.data(), latin1.size(), any_high);
      check(n == ref.chars, "Latin-1 length differs");
      check(any_high == (ref.max >= 0x80), "any_high is wrong");
      for (std::size_t i = 0; i < n; ++i) {
        check(static_cast<std::uint8_t>(latin1[i]) == ref.code_points[i],
              "Latin-1 character differs");
      }
    }
  }

  check_units<std::uint16_t>(data, size, 0x10000);
  check_units<std::uint32_t>(data, size, 0x110000);
  return 0;
}
