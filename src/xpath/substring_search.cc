// Sixteen positions at a time: a position can start the needle only if the
// byte there is the needle's first and the byte needle.size() - 1 further on
// its last, and both are tested for sixteen positions with two compares, so
// the bytes between are compared only where both agree, which in text is
// rare; the starts left after the last whole block are tried in one more
// block that overlaps it. Without SSE2, and in a haystack shorter than a
// block, one position at a time with the same test.
#include "xpath/substring_search.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvaxel::xpath {

std::size_t find_substring(std::string_view haystack, std::string_view needle) {
  const std::size_t m = needle.size();
  if (m == 0) return 0;
  if (haystack.size() < m) return std::string_view::npos;
  const char* h = haystack.data();
  const char* n = needle.data();
  const char first = n[0];
  const char last = n[m - 1];
  // The last position the needle can start at.
  const std::size_t final_start = haystack.size() - m;
  std::size_t i = 0;
#if defined(__SSE2__)
  if (final_start >= 15) {
    const __m128i firsts = _mm_set1_epi8(first);
    const __m128i lasts = _mm_set1_epi8(last);
    // The starts at..at+15 that may begin the needle, as bits; the block
    // reads up to h[at + 15 + m - 1], in the haystack while
    // at + 15 <= final_start.
    auto candidates = [&](std::size_t at) {
      const __m128i a =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at));
      const __m128i b =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at + m - 1));
      return static_cast<unsigned>(_mm_movemask_epi8(
          _mm_and_si128(_mm_cmpeq_epi8(a, firsts), _mm_cmpeq_epi8(b, lasts))));
    };
    auto first_match = [&](std::size_t at, unsigned mask) {
      for (; mask != 0; mask &= mask - 1) {
        const std::size_t start =
            at + static_cast<std::size_t>(__builtin_ctz(mask));
        if (m <= 2 || std::memcmp(h + start + 1, n + 1, m - 2) == 0) {
          return start;
        }
      }
      return std::string_view::npos;
    };
    for (; i + 15 <= final_start; i += 16) {
      if (const std::size_t at = first_match(i, candidates(i));
          at != std::string_view::npos) {
        return at;
      }
    }
    if (i > final_start) return std::string_view::npos;
    // The starts left, fewer than sixteen: the last whole block, without
    // the starts the loop has already tried.
    const std::size_t at = final_start - 15;
    return first_match(at, candidates(at) & (~0u << (i - at)));
  }
#endif
  for (; i <= final_start; ++i) {
    if (h[i] == first && h[i + m - 1] == last &&
        (m <= 2 || std::memcmp(h + i + 1, n + 1, m - 2) == 0)) {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace morvaxel::xpath
