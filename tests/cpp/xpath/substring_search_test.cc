// find_substring against std::string_view::find: hand-picked needles at the
// edges of the sixteen-byte blocks, then every short needle over a
// two-letter alphabet in haystacks of every length up to three blocks, each
// in a buffer of exactly its size so that a read past the end shows under
// the address sanitizer.
#include "xpath/substring_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace morvaxel::xpath {
namespace {

// The answer for `haystack` copied into a heap block of exactly its size.
std::size_t find_in_exact_block(std::string_view haystack,
                                std::string_view needle) {
  auto block = std::make_unique<char[]>(haystack.size());
  std::memcpy(block.get(), haystack.data(), haystack.size());
  return find_substring(std::string_view(block.get(), haystack.size()), needle);
}

TEST(SubstringSearch, FindsTheFirstOccurrence) {
  const std::string pad(20, '.');
  const struct {
    std::string haystack;
    std::string needle;
  } cases[] = {
      {"", ""},
      {"abc", ""},
      {"", "a"},
      {"ab", "abc"},
      {"lorem", "lorem"},
      {"dolore lorem", "lorem"},
      {"lorex lorem", "lorem"},            // first and last agree, middle not
      {"loremlorem", "lorem"},             // the first of two
      {"xxxxxxxxxxxxxxxlorem", "lorem"},   // starts in the last lane
      {"xxxxxxxxxxxxxxxxlorem", "lorem"},  // starts a second block
      {pad + "lore", "lorem"},             // cut short at the end
      {pad + "m", "m"},
      {pad + "mm", "mm"},
      {pad + "ab" + pad, "ab"},
      {std::string("a\0b", 3) + pad, std::string("\0b", 2)},
      {pad + "\xff\xfe", "\xfe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_in_exact_block(c.haystack, c.needle),
              std::string_view(c.haystack).find(c.needle))
        << '"' << c.haystack << "\" \"" << c.needle << '"';
  }
}

TEST(SubstringSearch, AgreesWithFindOnEveryShortNeedle) {
  std::uint32_t state = 12345;
  auto next_letter = [&] {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 1 ? 'a' : 'b';
  };
  for (int round = 0; round < 4; ++round) {
    for (std::size_t length = 0; length <= 48; ++length) {
      std::string haystack;
      for (std::size_t i = 0; i < length; ++i) haystack += next_letter();
      for (std::size_t m = 1; m <= 6; ++m) {
        for (unsigned bits = 0; bits < (1u << m); ++bits) {
          std::string needle;
          for (std::size_t k = 0; k < m; ++k) {
            needle += (bits >> k) & 1 ? 'a' : 'b';
          }
          ASSERT_EQ(find_in_exact_block(haystack, needle),
                    std::string_view(haystack).find(needle))
              << haystack << " " << needle;
        }
      }
    }
  }
}

}  // namespace
}  // namespace morvaxel::xpath
