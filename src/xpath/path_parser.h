// The location path parser: turns the text of one location path into a
// LocationPath, reading left to right for as long as the text fits and
// ignoring the rest. Predicate texts go to the expression parser.
#ifndef MORVAXEL_XPATH_PATH_PARSER_H_
#define MORVAXEL_XPATH_PATH_PARSER_H_

#include <cstddef>
#include <string_view>

#include "xpath/expr.h"

namespace morvaxel::xpath {

// Never fails on any text unless `read.strict`, which throws UnreadableText
// (query_error.h) at the first text that the forgiving reading would stop at
// or skip: text after the path, an unknown axis, a missing node test, a "["
// left open, and what the expression parser refuses inside predicates.
// `depth` is the nesting already entered by the caller (a path inside a
// predicate); throws std::invalid_argument when the query nests deeper than
// kMaxQueryDepth, and std::bad_alloc.
LocationPath parse_location_path(std::string_view text, int depth = 0,
                                 const ReadOptions& read = {});

// The extent of path text as parse_location_path reads it, without blanks,
// so that a path written inside an expression is cut exactly where the same
// path would end at the top level. Both read `text` from its start, never
// fail and return a length no greater than text.size(); of `read` they
// follow only prefixed_wildcards.
//
// step_head_length: the axis and node test of one step ("..", ".", "@*",
// "ancestor::*", "child::text()", "a.b", ...); 0 when no step starts here.
std::size_t step_head_length(std::string_view text,
                             const ReadOptions& read = {});
// predicate_group_length: one "[...]" at the start of text through the "]"
// that closes it (brackets nest, quotes hide brackets) or through the end;
// 0 when text does not start with "[".
std::size_t predicate_group_length(std::string_view text);
// path_tail_length: what may follow a step head: its predicates (quotes hide
// brackets), then "/" or "//" and another step with its predicates, and so
// on; a final "/" or "//" is taken.
std::size_t path_tail_length(std::string_view text,
                             const ReadOptions& read = {});

}  // namespace morvaxel::xpath

#endif  // MORVAXEL_XPATH_PATH_PARSER_H_
