// Encoding detection from the first bytes, and the transcoders to UTF-8.
#include "core/encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace morvaxel {
namespace {

// Checks that detect_encoding picks an encoding, mark length and declared name from a document's
// opening bytes, and that transcode_to_utf8 turns UTF-16, UTF-32 and Latin-1 input into the right
// UTF-8 or refuses it. Detection runs over a table of inputs. For the wide encodings, encode
// builds the input from code points and the result is compared with a UTF-8 literal written by
// hand. The transcoding tests go through the transcode helper, which sizes the buffer first and
// passes on the failure value below.
constexpr std::size_t kFailed = std::numeric_limits<std::size_t>::max();

// Appends one byte at a time, so zero bytes count towards the length; a string built from a plain
// literal would end at the first one.
std::string bytes(std::initializer_list<int> b) {
  std::string out;
  for (int c : b) out += static_cast<char>(c);
  return out;
}

TEST(Encoding, DetectsFromTheFirstBytes) {
  const struct {
    std::string input;
    Encoding encoding;
    // Length in bytes of the byte-order mark, 0 when the input has none.
    std::size_t mark;
    // Name found in the XML declaration, empty if none counts. Rows with a name still expect Utf8
    // as the encoding: the name is reported beside it, not turned into an Encoding.
    std::string declared;
  } cases[] = {
      // Byte-order marks; the four-byte UTF-32 LE mark begins like UTF-16's.
      {bytes({0xEF, 0xBB, 0xBF, '<'}), Encoding::Utf8, 3, ""},
      {bytes({0xFF, 0xFE, 0, 0, '<', 0, 0, 0}), Encoding::Utf32LE, 4, ""},
      {bytes({0, 0, 0xFE, 0xFF, 0, 0, 0, '<'}), Encoding::Utf32BE, 4, ""},
      {bytes({0xFF, 0xFE, '<', 0}), Encoding::Utf16LE, 2, ""},
      {bytes({0xFE, 0xFF, 0, '<'}), Encoding::Utf16BE, 2, ""},
      {bytes({0xFF, 0xFE}), Encoding::Utf16LE, 2, ""},
      // A mark decides, whatever the declaration says.
      {"\xEF\xBB\xBF<?xml version='1.0' encoding='latin-1'?>", Encoding::Utf8,
       3, ""},
      // Patterns of '<' and "<?" without a mark.
      {bytes({'<', 0, 0, 0}), Encoding::Utf32LE, 0, ""},
      {bytes({0, 0, 0, '<'}), Encoding::Utf32BE, 0, ""},
      {bytes({'<', 0, '?', 0}), Encoding::Utf16LE, 0, ""},
      {bytes({0, '<', 0, '?'}), Encoding::Utf16BE, 0, ""},
      {bytes({'<', 0, 'a', 0}), Encoding::Utf8, 0, ""},
      // The declaration's encoding pseudo-attribute, either quote.
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", Encoding::Utf8, 0,
       "ISO-8859-1"},
      {"<?xml version='1.0' encoding = 'Shift_JIS' ?>", Encoding::Utf8, 0,
       "Shift_JIS"},
      {"<?xml version='1.0'\n\tencoding='cp1252'?>", Encoding::Utf8, 0,
       "cp1252"},
      // Only up to the first "?>", only a whole pseudo-attribute, only with
      // a quoted value.
      {"<?xml version='1.0'?><a encoding='x'/>", Encoding::Utf8, 0, ""},
      {"<?xml myencoding='x' encoding='y'?>", Encoding::Utf8, 0, "y"},
      {"<?xml encoding=latin1?>", Encoding::Utf8, 0, ""},
      {"<?xml encoding='latin1", Encoding::Utf8, 0, ""},
      {" <?xml encoding='latin1'?>", Encoding::Utf8, 0, ""},
      {"<?xml-stylesheet encoding='latin1'?>", Encoding::Utf8, 0, ""},
      // Too short for anything.
      {"", Encoding::Utf8, 0, ""},
      {"<", Encoding::Utf8, 0, ""},
      {bytes({0xEF, 0xBB}), Encoding::Utf8, 0, ""},
  };
  for (const auto& c : cases) {
    DetectedEncoding d = detect_encoding(c.input);
    EXPECT_EQ(d.encoding, c.encoding) << c.input;
    EXPECT_EQ(d.mark_length, c.mark) << c.input;
    EXPECT_EQ(d.declared, c.declared) << c.input;
  }
}

// Code points of the sample, one from each UTF-8 length and a supplementary
// one that UTF-16 writes as a surrogate pair.
const std::vector<std::uint32_t> kSample = {
    '<', 'a', '>', 0xE9, 0x20AC, 0x1F600, 0xFFFD, '<', '/', 'a', '>'};
const char kSampleUtf8[] =
    "<a>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD</a>";

// Expects valid code points: a surrogate in the list would be written out as it stands.
std::string encode(const std::vector<std::uint32_t>& code_points,
                   Encoding encoding) {
  std::string out;
  auto unit = [&](std::uint32_t u, int width, bool big) {
    for (int i = 0; i < width; ++i) {
      // Big-endian starts from the highest byte: 0x20AC at width 2 shifts by 8, then 0, giving 20
      // AC; little-endian gives AC 20.
      int shift = big ? 8 * (width - 1 - i) : 8 * i;
      out += static_cast<char>((u >> shift) & 0xFF);
    }
  };
  for (std::uint32_t c : code_points) {
    switch (encoding) {
      case Encoding::Utf16LE:
      case Encoding::Utf16BE: {
        bool big = encoding == Encoding::Utf16BE;
        if (c >= 0x10000) {
          // The offset above 0x10000 has 20 bits, ten for each surrogate. For 0x1F600 it is
          // 0xF600, giving 0xD83D and then 0xDE00.
          unit(0xD800 + ((c - 0x10000) >> 10), 2, big);
          unit(0xDC00 + ((c - 0x10000) & 0x3FF), 2, big);
        } else {
          unit(c, 2, big);
        }
        break;
      }
      case Encoding::Utf32LE:
      case Encoding::Utf32BE:
        unit(c, 4, encoding == Encoding::Utf32BE);
        break;
      default:
        ADD_FAILURE() << "no encoder for this encoding";
    }
  }
  return out;
}

std::size_t transcode(const std::string& input, Encoding encoding,
                      std::string& out) {
  // The transcoder gets a bare pointer and no capacity, so the worst-case size must be allocated
  // before the call.
  out.assign(max_utf8_size(input.size(), encoding), '\0');
  std::size_t n = transcode_to_utf8(input, encoding, out.data());
  // After a failure out keeps its full worst-case size, so callers must look at the returned value
  // before using it.
  if (n != kFailed) {
    EXPECT_LE(n, out.size());
    out.resize(n);
  }
  return n;
}

TEST(Encoding, TranscodesWideEncodingsToUtf8) {
  for (Encoding e : {Encoding::Utf16LE, Encoding::Utf16BE, Encoding::Utf32LE,
                     Encoding::Utf32BE}) {
    std::string out;
    ASSERT_NE(transcode(encode(kSample, e), e, out), kFailed);
    EXPECT_EQ(out, kSampleUtf8) << static_cast<int>(e);
  }
}

TEST(Encoding, TranscodesLatin1ByteByByte) {
  std::string out;
  ASSERT_NE(transcode("<a>caf\xE9 \xFF\x80</a>", Encoding::Latin1, out),
            kFailed);
  EXPECT_EQ(out, "<a>caf\xC3\xA9 \xC3\xBF\xC2\x80</a>");
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  // The 128 ASCII bytes stay single and the 128 from 0x80 up become two bytes each, 384 in all.
  EXPECT_EQ(transcode(all, Encoding::Latin1, out), 128u + 2 * 128u);
}

TEST(Encoding, RefusesInputThatDoesNotDecode) {
  const struct {
    std::string input;
    Encoding encoding;
  } cases[] = {
      {bytes({'<', 0, 'a'}), Encoding::Utf16LE},         // odd length
      {bytes({0x3D, 0xD8}), Encoding::Utf16LE},          // high surrogate, end
      {bytes({0x3D, 0xD8, 'a', 0}), Encoding::Utf16LE},  // high, then no low
      {bytes({0xDC, 0x00}), Encoding::Utf16BE},          // low surrogate alone
      {bytes({'<', 0, 0}), Encoding::Utf32LE},           // not whole units
      {bytes({0, 0x11, 0, 0}), Encoding::Utf32BE},       // above U+10FFFF
      {bytes({0, 0xD8, 0, 0}), Encoding::Utf32LE},       // a surrogate
      {bytes({0xFF, 0xFF, 0xFF, 0xFF}), Encoding::Utf32LE},
  };
  // Byte order decides what a row means: 00 11 00 00 read big-endian is 0x110000, one past the
  // last code point, while 00 D8 00 00 read little-endian is the surrogate 0xD800.
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(transcode(c.input, c.encoding, out), kFailed)
        << static_cast<int>(c.encoding);
  }
}

}  // namespace
}  // namespace morvaxel
