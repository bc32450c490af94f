// Finding a short needle in the many short texts a query scans, such as
// contains() over one field of every record. A general search finds each
// occurrence of the needle's first byte and compares from there, one library
// call each; in running text a common first byte turns up every few bytes.
#ifndef MORVAXEL_XPATH_SUBSTRING_SEARCH_H_
#define MORVAXEL_XPATH_SUBSTRING_SEARCH_H_

#include <cstddef>
#include <string_view>

namespace morvaxel::xpath {

// The offset of the first occurrence of `needle` in `haystack`, or
// std::string_view::npos; 0 for an empty needle. The same answer as
// haystack.find(needle).
std::size_t find_substring(std::string_view haystack, std::string_view needle);

}  // namespace morvaxel::xpath

#endif  // MORVAXEL_XPATH_SUBSTRING_SEARCH_H_
