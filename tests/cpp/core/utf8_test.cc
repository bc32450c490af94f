// Strict UTF-8 scanning, decoding and encoding. What these accept must be
// exactly what Python's strict codec accepts, since every string a user
// reads is decoded by them; the 16-byte ASCII fast path is exercised by
// placing each case after ASCII padding of every length up to 31.
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace morvaxel {
namespace {

// UTF-8 of one code point, written out independently of the code under
// test.
std::string utf8_of(std::uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

struct ScanCase {
  std::string bytes;
  bool valid;
  std::size_t chars;  // when valid
  std::uint32_t max;  // when valid
};

const ScanCase kScanCases[] = {
    // Boundaries of each length
    {"", true, 0, 0},
    {"\x7F", true, 1, 0x7F},
    {"\xC2\x80", true, 1, 0x80},
    {"\xDF\xBF", true, 1, 0x7FF},
    {"\xE0\xA0\x80", true, 1, 0x800},
    {"\xED\x9F\xBF", true, 1, 0xD7FF},
    {"\xEE\x80\x80", true, 1, 0xE000},
    {"\xEF\xBF\xBF", true, 1, 0xFFFF},
    {"\xF0\x90\x80\x80", true, 1, 0x10000},
    {"\xF4\x8F\xBF\xBF", true, 1, 0x10FFFF},
    {"a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80z", true, 5, 0x1F600},
    // Overlong forms
    {"\xC0\x80", false, 0, 0},
    {"\xC1\xBF", false, 0, 0},
    {"\xE0\x9F\xBF", false, 0, 0},
    {"\xF0\x8F\xBF\xBF", false, 0, 0},
    // Surrogates, and past U+10FFFF
    {"\xED\xA0\x80", false, 0, 0},
    {"\xED\xBF\xBF", false, 0, 0},
    {"\xF4\x90\x80\x80", false, 0, 0},
    {"\xF5\x80\x80\x80", false, 0, 0},
    {"\xFF", false, 0, 0},
    // Stray, missing and truncated continuation bytes
    {"\x80", false, 0, 0},
    {"\xBF", false, 0, 0},
    {"\xC3", false, 0, 0},
    {"\xC3\x41", false, 0, 0},
    {"\xE6\x97", false, 0, 0},
    {"\xE6\x41\x97", false, 0, 0},
    {"\xE6\x97\xC3\xA9", false, 0, 0},
    {"\xF0\x9F\x98", false, 0, 0},
    {"\xF0\x9F\x98\x41", false, 0, 0},
    {"\xC3\xA9\xA9", false, 0, 0},
};

TEST(Utf8, ScanAcceptsExactlyStrictUtf8AtEveryAlignment) {
  for (const ScanCase& c : kScanCases) {
    for (std::size_t pad = 0; pad < 32; ++pad) {
      const std::string text = std::string(pad, 'x') + c.bytes + "tail";
      const Utf8Scan s = scan_utf8(text);
      ASSERT_EQ(s.valid, c.valid) << "pad " << pad << " case " << c.bytes;
      if (!c.valid) continue;
      EXPECT_EQ(s.chars, pad + c.chars + 4) << "pad " << pad;
      if (c.max >= 0x80) {
        EXPECT_EQ(s.max, c.max) << "pad " << pad;
      } else {
        EXPECT_LT(s.max, 0x80u) << "pad " << pad;
      }
      EXPECT_EQ(is_ascii(text), c.max < 0x80) << "pad " << pad;
    }
  }
}

TEST(Utf8, IsAsciiSeesAHighByteAnywhere) {
  const std::string clean(40, 'a');
  EXPECT_TRUE(is_ascii(clean));
  for (std::size_t at = 0; at < clean.size(); ++at) {
    std::string text = clean;
    text[at] = '\x80';
    EXPECT_FALSE(is_ascii(text)) << at;
  }
}

// Every scalar value, after ASCII padding that puts it across a 16-byte
// boundary, decodes to itself in every unit wide enough, and encodes back
// to the same bytes; surrogates cannot be encoded.
TEST(Utf8, EveryCodePointRoundTrips) {
  for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string text = std::string(14, 'x') + utf8_of(cp);
    const Utf8Scan s = scan_utf8(text);
    ASSERT_TRUE(s.valid) << std::hex << cp;
    ASSERT_EQ(s.chars, 15u) << std::hex << cp;
    if (cp >= 0x80) {
      ASSERT_EQ(s.max, cp) << std::hex << cp;
    }

    std::uint32_t wide[15];
    decode_utf8_units(text, wide);
    ASSERT_EQ(wide[14], cp) << std::hex << cp;
    std::size_t size = 0;
    ASSERT_TRUE(utf8_size_of_units(wide, 15, size));
    ASSERT_EQ(size, text.size()) << std::hex << cp;
    std::string back(size, '\0');
    ASSERT_EQ(encode_utf8_units(wide, 15, back.data()), size);
    ASSERT_EQ(back, text) << std::hex << cp;

    if (cp < 0x10000) {
      std::uint16_t narrow[15];
      decode_utf8_units(text, narrow);
      ASSERT_EQ(narrow[14], cp) << std::hex << cp;
      ASSERT_TRUE(utf8_size_of_units(narrow, 15, size));
      std::string back16(size, '\0');
      ASSERT_EQ(encode_utf8_units(narrow, 15, back16.data()), size);
      ASSERT_EQ(back16, text) << std::hex << cp;
    }
    if (cp < 0x100) {
      std::uint8_t latin1[15];
      decode_utf8_units(text, latin1);
      ASSERT_EQ(latin1[14], cp) << std::hex << cp;
      ASSERT_EQ(utf8_size_of_units(latin1, 15), text.size());
      // Room for two bytes a unit, as a str's one-pass encoding gives.
      std::string back8(2 * 15, '\0');
      back8.resize(encode_utf8_units(latin1, 15, back8.data()));
      ASSERT_EQ(back8, text) << std::hex << cp;
    }
  }
}

TEST(Utf8, SurrogateUnitsHaveNoEncoding) {
  std::size_t size = 0;
  for (std::uint32_t cp : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu}) {
    const std::vector<std::uint16_t> ucs2(20, 'a');
    std::vector<std::uint16_t> with2 = ucs2;
    with2[17] = static_cast<std::uint16_t>(cp);
    EXPECT_FALSE(utf8_size_of_units(with2.data(), with2.size(), size)) << cp;
    std::vector<std::uint32_t> with4(20, 'a');
    with4[3] = cp;
    EXPECT_FALSE(utf8_size_of_units(with4.data(), with4.size(), size)) << cp;
  }
}

TEST(Utf8, Latin1InPlace) {
  struct Case {
    std::string utf8;
    std::string latin1;
    bool any_high;
  } cases[] = {
      {"", "", false},
      {"plain ascii text, longer than sixteen",
       "plain ascii text, longer "
       "than sixteen",
       false},
      {"caf\xC3\xA9", "caf\xE9", true},
      {"\xC2\x80\xC3\xBF", "\x80\xFF", true},
      {std::string(17, 'a') + "\xC3\xA9" + std::string(20, 'b'),
       std::string(17, 'a') + "\xE9" + std::string(20, 'b'), true},
  };
  for (const Case& c : cases) {
    std::string text = c.utf8;
    bool any_high = !c.any_high;
    const std::size_t n =
        utf8_to_latin1_in_place(text.data(), text.size(), any_high);
    EXPECT_EQ(text.substr(0, n), c.latin1) << c.utf8;
    EXPECT_EQ(any_high, c.any_high) << c.utf8;
  }
}

}  // namespace
}  // namespace morvaxel
