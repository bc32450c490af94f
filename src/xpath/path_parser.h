// The location path parser: turns the text of one location path into a
// LocationPath, reading left to right for as long as the text fits and
// ignoring the rest. Predicate texts go to the expression parser.
#ifndef MORVAXEL_XPATH_PATH_PARSER_H_
#define MORVAXEL_XPATH_PATH_PARSER_H_

#include <string_view>

#include "xpath/expr.h"

namespace morvaxel::xpath {

// Never fails on any text. `depth` is the nesting already entered by the
// caller (a path inside a predicate); throws std::invalid_argument when the
// query nests deeper than kMaxQueryDepth, and std::bad_alloc.
LocationPath parse_location_path(std::string_view text, int depth = 0);

}  // namespace morvaxel::xpath

#endif  // MORVAXEL_XPATH_PATH_PARSER_H_
