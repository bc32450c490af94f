// The expression parser: recursive descent over a predicate's text, one
// function per precedence level, all sharing one cursor. It never fails: an
// operand that cannot be read becomes an empty string literal, and an
// expression ends at the first character no level can use.
#ifndef MORVAXEL_XPATH_EXPR_PARSER_H_
#define MORVAXEL_XPATH_EXPR_PARSER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "xpath/expr.h"

namespace morvaxel::xpath {

struct ExprCursor {
  std::string_view input;  // the whole predicate text
  std::size_t pos = 0;     // next unread byte
  int depth = 0;           // nesting already entered (see kMaxQueryDepth)
};

// or-expression: and-expression ("or" and-expression)*. Never returns null;
// throws only std::invalid_argument when nesting passes kMaxQueryDepth, and
// std::bad_alloc.
ExprPtr parse_expression(ExprCursor& cursor);
ExprPtr parse_and(ExprCursor& cursor);
ExprPtr parse_comparison(ExprCursor& cursor);
ExprPtr parse_additive(ExprCursor& cursor);
ExprPtr parse_multiplicative(ExprCursor& cursor);
ExprPtr parse_unary(ExprCursor& cursor);
ExprPtr parse_primary(ExprCursor& cursor);

// The run of name characters (ASCII letters and digits, '-', ':', '_') at
// pos, possibly empty; the process locale plays no part.
std::string scan_name(ExprCursor& cursor);
// A decimal literal at pos (digits, optional '.' and digits), converted as
// strtod does in the C locale whatever the process locale; a value too large
// for a double gives infinity, one too small gives 0.
double scan_number(ExprCursor& cursor);

}  // namespace morvaxel::xpath

#endif  // MORVAXEL_XPATH_EXPR_PARSER_H_
