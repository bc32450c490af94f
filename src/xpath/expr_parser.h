// The expression parser: recursive descent over a predicate's text, one
// function per precedence level, all sharing one cursor. It never fails: an
// operand that cannot be read becomes an empty string literal, and an
// expression ends at the first character no level can use.
#ifndef MORVAXEL_XPATH_EXPR_PARSER_H_
#define MORVAXEL_XPATH_EXPR_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "xpath/expr.h"

namespace morvaxel::xpath {

struct ExprCursor {
  std::string_view input;  // the whole predicate text
  std::size_t pos = 0;     // next unread byte
  int depth = 0;           // nesting already entered (see kMaxQueryDepth)
  ReadOptions read = {};   // how names and errors are read
};

// The precedence levels, loosest first.
enum class ExprLevel : std::uint8_t {
  Or,              // and-expression ("or" and-expression)*
  And,             // comparison ("and" comparison)*
  Comparison,      // additive (comparison-operator additive)?
  Additive,        // multiplicative (("+" | "-") multiplicative)*
  Multiplicative,  // unary (("*" | "div" | "mod") unary)*
  Unary,           // "-"? primary
  Primary,         // a group, call, path, literal, number or reference
};

// The expression at the cursor, read from precedence level `level` down: a
// whole predicate is an Or, and a looser operator ends any other level. The
// cursor may be anywhere; one past its limit is refused. Never returns null;
// throws std::invalid_argument when nesting passes kMaxQueryDepth, and
// std::bad_alloc. In strict reading (cursor.read.strict) it also throws
// UnreadableText (query_error.h) at a missing operand, an unknown function,
// a quote or parenthesis left open, a call's arguments not followed by ","
// or ")", and anything wrong inside the paths it reads; text left after the
// expression is for the caller to judge (refuse_unread).
ExprPtr parse_expression(ExprCursor& cursor, ExprLevel level = ExprLevel::Or);

// In strict reading, throws UnreadableText when anything but whitespace is
// left at the cursor; otherwise does nothing.
void refuse_unread(ExprCursor& cursor);

// The run of name characters (ASCII letters and digits, '-', ':', '_') at
// pos, possibly empty; the process locale plays no part.
std::string scan_name(ExprCursor& cursor);
// A decimal literal at pos (digits, optional '.' and digits), converted as
// strtod does in the C locale whatever the process locale; a value too large
// for a double gives infinity, one too small gives 0.
double scan_number(ExprCursor& cursor);

}  // namespace morvaxel::xpath

#endif  // MORVAXEL_XPATH_EXPR_PARSER_H_
