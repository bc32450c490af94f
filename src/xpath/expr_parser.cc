// The expression parser: one function per precedence level, all reading one
// cursor and each returning the subtree it built together with that
// subtree's height, so that the depth limit covers the tree that evaluation
// will later walk as well as the recursion of parsing itself. Character
// classes are plain ASCII tests, so the process locale never changes what a
// query means.
#include "xpath/expr_parser.h"

#include <stdlib.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "xpath/path_parser.h"
#include "xpath/query_error.h"
#include "xpath/value.h"

namespace morvaxel::xpath {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_alnum(char c) { return is_digit(c) || is_alpha(c); }
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_name_char(char c) {
  return is_alnum(c) || c == '-' || c == ':' || c == '_';
}

// A subtree and its height: the number of operator, negation and call nodes
// on its longest path from the root down, 0 for a leaf. Every node is built
// at some cursor depth d and must satisfy d + height <= kMaxQueryDepth.
struct Parsed {
  ExprPtr expr;
  int height = 0;
};

bool at_end(const ExprCursor& c) { return c.pos >= c.input.size(); }
bool at(const ExprCursor& c, char ch) {
  return c.pos < c.input.size() && c.input[c.pos] == ch;
}
bool next_is(const ExprCursor& c, char ch) {
  return c.pos + 1 < c.input.size() && c.input[c.pos + 1] == ch;
}

void skip_space(ExprCursor& c) {
  while (c.pos < c.input.size() && is_space(c.input[c.pos])) ++c.pos;
}

// True when `word` stands at pos and does not run on into a longer
// alphanumeric word ("or" in "ord" is no operator; in "or-" it is).
bool at_keyword(const ExprCursor& c, std::string_view word) {
  std::string_view rest = c.input.substr(c.pos);
  return rest.starts_with(word) &&
         (rest.size() == word.size() || !is_alnum(rest[word.size()]));
}

std::string_view take_name(ExprCursor& c) {
  std::size_t start = c.pos;
  while (c.pos < c.input.size() && is_name_char(c.input[c.pos])) ++c.pos;
  return c.input.substr(start, c.pos - start);
}

// In strict reading, refuses the text at `at` for `reason`.
void refuse(const ExprCursor& c, std::size_t at, std::string reason) {
  if (c.read.strict) {
    throw UnreadableText(c.input.data() + std::min(at, c.input.size()),
                         std::move(reason));
  }
}

// In strict reading, refuses a "(" at `open` that was not closed: at the
// end of the text the "(" is named, elsewhere what stands there.
void refuse_unclosed(const ExprCursor& c, std::size_t open) {
  if (at_end(c)) {
    refuse(c, open, "'(' is not closed");
  } else {
    refuse(c, c.pos, unexpected_at(c.input, c.pos) + ", expected ')'");
  }
}

// A path text rebuilt from pieces of the input (whitespace between them
// dropped), with where each piece came from, so that strict reading can
// point into the input at a problem found in the rebuilt text.
struct PathPieces {
  std::string text;
  std::vector<std::pair<std::size_t, const char*>> origins;

  void append(std::string_view piece) {
    if (piece.empty()) return;
    origins.emplace_back(text.size(), piece.data());
    text.append(piece);
  }
  const char* origin_of(const char* where) const {
    const std::size_t at = static_cast<std::size_t>(where - text.data());
    auto it = origins.end();
    while (it != origins.begin() && (it - 1)->first > at) --it;
    if (it == origins.begin()) return where;
    --it;
    return it->second + (at - it->first);
  }
};

// In strict reading, reads the rebuilt path as a location path would be
// read, so that an unknown axis or a bad predicate inside it is refused
// where it stands in the input. Nesting too deep for this check is left for
// evaluation to report, as the forgiving reading does.
[[gnu::noinline]] void check_path(const ExprCursor& c,
                                  const PathPieces& pieces) {
  if (!c.read.strict) return;
  try {
    parse_location_path(pieces.text, c.depth, c.read);
  } catch (const UnreadableText& e) {
    throw UnreadableText(pieces.origin_of(e.where), e.reason);
  } catch (const std::invalid_argument&) {
  }
}

// Enters a parenthesis or a call's argument list.
void enter(ExprCursor& c) {
  if (++c.depth > kMaxQueryDepth) throw_query_too_deep();
}
void leave(ExprCursor& c) { --c.depth; }

// The height of a new node over operands of height `operand_height`.
int node_height(const ExprCursor& c, int operand_height) {
  int height = operand_height + 1;
  if (c.depth + height > kMaxQueryDepth) throw_query_too_deep();
  return height;
}

// The helpers that allocate and fill nodes are kept out of line, so that the
// frames of the recursive levels hold little more than their operands; that
// is what lets the deepest accepted query parse within a small stack.

// Replaces `left` by the operator node over left and right.
[[gnu::noinline]] void join(const ExprCursor& c, OperatorCode op, Parsed& left,
                            Parsed& right) {
  int height = node_height(c, std::max(left.height, right.height));
  left.expr =
      make_operator_node(op, std::move(left.expr), std::move(right.expr));
  left.height = height;
}

// Replaces `operand` by its negation.
[[gnu::noinline]] void negate(const ExprCursor& c, Parsed& operand) {
  auto node = std::make_shared<XPathPredExpr>();
  node->kind = ExprKind::Negate;
  node->args.push_back(std::move(operand.expr));
  operand.height = node_height(c, operand.height);
  operand.expr = std::move(node);
}

// strtod reads the decimal point of the process locale; the query language
// always uses ".".
double decimal_value(std::string_view digits) {
  std::string text(digits);
  int saved_errno = errno;
  errno = 0;
  double value = strtod_l(text.c_str(), nullptr, c_locale());
  // A literal too large for a double is infinite, not some finite number;
  // one too small to tell from zero is 0.
  if (errno == ERANGE && !std::isinf(value)) value = 0.0;
  errno = saved_errno;
  return value;
}

Parsed parse_or_level(ExprCursor& c);
Parsed parse_and_level(ExprCursor& c);
Parsed parse_comparison_level(ExprCursor& c);
Parsed parse_additive_level(ExprCursor& c);
Parsed parse_multiplicative_level(ExprCursor& c);
Parsed parse_unary_level(ExprCursor& c);
Parsed parse_primary_level(ExprCursor& c);

Parsed join_balanced(const ExprCursor& c, OperatorCode op,
                     std::vector<Parsed>& operands, std::size_t begin,
                     std::size_t end) {
  if (end - begin == 1) return std::move(operands[begin]);
  std::size_t middle = begin + (end - begin) / 2;
  Parsed left = join_balanced(c, op, operands, begin, middle);
  Parsed right = join_balanced(c, op, operands, middle, end);
  join(c, op, left, right);
  return left;
}

// Joins the operands of a logical chain into `result`: left to right when
// that fits the depth limit, else as a balanced tree. "or" and "and" are
// associative and evaluation has no side effects, so both shapes have the
// same value, and generated queries with hundreds of alternatives keep
// working.
[[gnu::noinline]] void join_chain(const ExprCursor& c, OperatorCode op,
                                  std::vector<Parsed>& operands,
                                  Parsed& result) {
  int left_deep_height = operands.front().height;
  for (std::size_t i = 1; i < operands.size(); ++i) {
    left_deep_height = 1 + std::max(left_deep_height, operands[i].height);
  }
  if (c.depth + left_deep_height > kMaxQueryDepth) {
    result = join_balanced(c, op, operands, 0, operands.size());
    return;
  }
  result = std::move(operands.front());
  for (std::size_t i = 1; i < operands.size(); ++i) {
    join(c, op, result, operands[i]);
  }
}

// chain: operand (keyword operand)*
Parsed parse_logical_chain(ExprCursor& c, std::string_view keyword,
                           OperatorCode op, Parsed (*operand)(ExprCursor&)) {
  Parsed result = operand(c);
  skip_space(c);
  if (!at_keyword(c, keyword)) return result;
  std::vector<Parsed> operands;
  operands.push_back(std::move(result));
  do {
    c.pos += keyword.size();
    skip_space(c);
    operands.push_back(operand(c));
    skip_space(c);
  } while (at_keyword(c, keyword));
  join_chain(c, op, operands, result);
  return result;
}

// or-expr: and-expr ("or" and-expr)*
Parsed parse_or_level(ExprCursor& c) {
  return parse_logical_chain(c, "or", OperatorCode::Or, parse_and_level);
}

// and-expr: comparison ("and" comparison)*
Parsed parse_and_level(ExprCursor& c) {
  return parse_logical_chain(c, "and", OperatorCode::And,
                             parse_comparison_level);
}

struct OperatorToken {
  OperatorCode op;
  std::size_t length;
};

// "==", "<<", "</", ">>", ">/" and a "!" without "=" are no operators, so
// the comparison level stops in front of them.
std::optional<OperatorToken> comparison_at(const ExprCursor& c) {
  if (at_end(c)) return std::nullopt;
  switch (c.input[c.pos]) {
    case '!':
      if (next_is(c, '=')) return OperatorToken{OperatorCode::Ne, 2};
      return std::nullopt;
    case '=':
      if (next_is(c, '=')) return std::nullopt;
      return OperatorToken{OperatorCode::Eq, 1};
    case '<':
      if (next_is(c, '=')) return OperatorToken{OperatorCode::Le, 2};
      if (next_is(c, '<') || next_is(c, '/')) return std::nullopt;
      return OperatorToken{OperatorCode::Lt, 1};
    case '>':
      if (next_is(c, '=')) return OperatorToken{OperatorCode::Ge, 2};
      if (next_is(c, '>') || next_is(c, '/')) return std::nullopt;
      return OperatorToken{OperatorCode::Gt, 1};
    default:
      return std::nullopt;
  }
}

// comparison: additive (("=" | "!=" | "<" | "<=" | ">" | ">=") additive)?
// Only one comparison is read, so "a = b = c" stops before the second "=".
Parsed parse_comparison_level(ExprCursor& c) {
  Parsed left = parse_additive_level(c);
  skip_space(c);
  std::optional<OperatorToken> token = comparison_at(c);
  if (!token) return left;
  c.pos += token->length;
  skip_space(c);
  Parsed right = parse_additive_level(c);
  join(c, token->op, left, right);
  return left;
}

// additive: multiplicative (("+" | "-") multiplicative)*
// A "-" is an operator only when a character other than "-" follows it.
Parsed parse_additive_level(ExprCursor& c) {
  Parsed left = parse_multiplicative_level(c);
  for (;;) {
    skip_space(c);
    OperatorCode op;
    if (at(c, '+')) {
      op = OperatorCode::Add;
    } else if (at(c, '-') && c.pos + 1 < c.input.size() && !next_is(c, '-')) {
      op = OperatorCode::Sub;
    } else {
      return left;
    }
    ++c.pos;
    skip_space(c);
    Parsed right = parse_multiplicative_level(c);
    join(c, op, left, right);
  }
}

// multiplicative: unary (("*" | "div" | "mod") unary)*
Parsed parse_multiplicative_level(ExprCursor& c) {
  Parsed left = parse_unary_level(c);
  for (;;) {
    skip_space(c);
    OperatorCode op;
    std::size_t length = 3;
    if (at(c, '*')) {
      op = OperatorCode::Mul;
      length = 1;
    } else if (at_keyword(c, "div")) {
      op = OperatorCode::Div;
    } else if (at_keyword(c, "mod")) {
      op = OperatorCode::Mod;
    } else {
      return left;
    }
    c.pos += length;
    skip_space(c);
    Parsed right = parse_unary_level(c);
    join(c, op, left, right);
  }
}

// unary: "-"? primary
// The operand of a minus is a primary, so "--5" negates an empty literal.
Parsed parse_unary_level(ExprCursor& c) {
  skip_space(c);
  if (!at(c, '-')) return parse_primary_level(c);
  ++c.pos;
  skip_space(c);
  Parsed operand = parse_primary_level(c);
  negate(c, operand);
  return operand;
}

// relative-path: head tail
// `head` is the path's first step, already consumed. The rest is cut as the
// location path grammar cuts it, without blanks, so that a path inside a
// predicate means what the same path means at the top level.
// `head` is a piece of the input.
[[gnu::noinline]] ExprPtr collect_relative_path(ExprCursor& c,
                                                std::string_view head) {
  PathPieces pieces;
  pieces.append(head);
  const std::size_t tail = path_tail_length(c.input.substr(c.pos), c.read);
  pieces.append(c.input.substr(c.pos, tail));
  c.pos += tail;
  check_path(c, pieces);
  return make_path_expr(std::move(pieces.text));
}

// absolute-path: "/" "/"? (step ("[" ... "]")* ("/" "/"?))* with whitespace
// allowed around steps and brackets; a step and a bracket group read as in a
// location path.
[[gnu::noinline]] ExprPtr collect_absolute_path(ExprCursor& c) {
  PathPieces pieces;
  auto take = [&](std::size_t length) {
    pieces.append(c.input.substr(c.pos, length));
    c.pos += length;
  };
  take(next_is(c, '/') ? 2 : 1);
  for (;;) {
    skip_space(c);
    const std::size_t head = step_head_length(c.input.substr(c.pos), c.read);
    if (head == 0) break;
    take(head);
    skip_space(c);
    while (at(c, '[')) {
      take(predicate_group_length(c.input.substr(c.pos)));
      skip_space(c);
    }
    skip_space(c);
    if (!at(c, '/')) break;
    take(next_is(c, '/') ? 2 : 1);
  }
  check_path(c, pieces);
  return make_path_expr(std::move(pieces.text));
}

// The operands that hold no subexpression: literals, numbers, attribute
// references, absolute paths, "*" paths, "." and "..", the number 0 at the
// end of the input, and the empty literal for what cannot begin an operand.
[[gnu::noinline]] ExprPtr parse_leaf(ExprCursor& c) {
  auto node = std::make_shared<XPathPredExpr>();
  if (at_end(c)) {
    refuse(c, c.pos, "expected an operand");
    return node;
  }
  char ch = c.input[c.pos];
  if (ch == '\'' || ch == '"') {
    ++c.pos;
    std::size_t close = c.input.find(ch, c.pos);
    if (close == std::string_view::npos) {
      refuse(c, c.pos - 1, std::string("quote ") + ch + " is not closed");
      close = c.input.size();
    }
    node->kind = ExprKind::Literal;
    node->literal = c.input.substr(c.pos, close - c.pos);
    c.pos = std::min(close + 1, c.input.size());
  } else if (is_digit(ch) || (ch == '.' && c.pos + 1 < c.input.size() &&
                              is_digit(c.input[c.pos + 1]))) {
    node->number = scan_number(c);
  } else if (ch == '@') {
    ++c.pos;
    node->kind = ExprKind::AttributeRef;
    if (at(c, '*')) {
      ++c.pos;
      node->literal = "*";
    } else {
      std::string_view name = take_name(c);
      if (c.read.prefixed_wildcards && name.size() > 1 && name.back() == ':' &&
          at(c, '*')) {
        name = c.input.substr(c.pos - name.size(), name.size() + 1);
        ++c.pos;
      }
      if (name.empty()) refuse(c, c.pos, "expected a name after '@'");
      node->literal = name;
    }
  } else if (ch == '/') {
    return collect_absolute_path(c);
  } else if (ch == '*') {
    // In operand position "*" is the wildcard step, read like a name.
    const std::string_view head = c.input.substr(c.pos, 1);
    ++c.pos;
    skip_space(c);
    return collect_relative_path(c, head);
  } else if (ch == '.') {
    const std::string_view head =
        c.input.substr(c.pos, next_is(c, '.') ? 2 : 1);
    c.pos += head.size();
    return collect_relative_path(c, head);
  } else {
    refuse(c, c.pos, unexpected_at(c.input, c.pos));
    node->kind = ExprKind::Literal;
  }
  return node;
}

[[gnu::noinline]] ExprPtr new_call(std::string_view name) {
  auto node = std::make_shared<XPathPredExpr>();
  node->kind = ExprKind::FunctionCall;
  node->function_name = name;
  node->function = function_named(name);
  return node;
}

[[gnu::noinline]] void add_argument(Parsed& call, Parsed& arg) {
  call.expr->args.push_back(std::move(arg.expr));
  call.height = std::max(call.height, arg.height);
}

// call: name "(" (expression ("," expression)*)? ")"?
// Without the "(" the name starts a relative path, whose first step is read
// as a location path reads it: with an axis ("ancestor::*",
// "child::text()"), or with "." inside the name. While the arguments are
// read, the call's height field holds the greatest argument height.
Parsed parse_call_or_path(ExprCursor& c) {
  const std::size_t start = c.pos;
  std::string_view name = take_name(c);
  const bool has_axis = name.find("::") != std::string_view::npos;
  if (!has_axis) skip_space(c);
  if (has_axis || !at(c, '(')) {
    const std::string_view head =
        c.input.substr(start, step_head_length(c.input.substr(start), c.read));
    // A plain first name keeps the whitespace after it skipped.
    if (head.size() != name.size()) c.pos = start + head.size();
    return {collect_relative_path(c, head), 0};
  }
  const std::size_t open = c.pos;
  ++c.pos;
  enter(c);
  Parsed call{new_call(name), 0};
  if (call.expr->function == Function::Unknown) {
    refuse(c, start, "unknown function '" + std::string(name) + "'");
  }
  skip_space(c);
  if (at(c, ')')) {
    ++c.pos;
  } else {
    for (;;) {
      Parsed arg = parse_or_level(c);
      add_argument(call, arg);
      if (at(c, ',')) {
        ++c.pos;
        skip_space(c);
        continue;
      }
      skip_space(c);
      if (at(c, ')')) {
        ++c.pos;
      } else {
        refuse_unclosed(c, open);
      }
      break;
    }
  }
  leave(c);
  call.height = node_height(c, call.height);
  return call;
}

// group: "(" expression ")"?
// No node stands for the parentheses; a missing ")" is accepted.
Parsed parse_group(ExprCursor& c) {
  const std::size_t open = c.pos;
  ++c.pos;
  enter(c);
  Parsed inner = parse_or_level(c);
  leave(c);
  skip_space(c);
  if (at(c, ')')) {
    ++c.pos;
  } else {
    refuse_unclosed(c, open);
  }
  return inner;
}

// primary: group | call | relative-path | literal | number
//        | "@" ("*" | name) | absolute-path | "*" | "." | ".."
Parsed parse_primary_level(ExprCursor& c) {
  skip_space(c);
  if (at(c, '(')) return parse_group(c);
  if (!at_end(c) && (is_alpha(c.input[c.pos]) || c.input[c.pos] == '_')) {
    return parse_call_or_path(c);
  }
  return {parse_leaf(c), 0};
}

// Public entry points accept any cursor position and refuse a cursor that
// already passed the limit.
void check_entry(ExprCursor& c) {
  if (c.depth > kMaxQueryDepth) throw_query_too_deep();
  c.pos = std::min(c.pos, c.input.size());
}

}  // namespace

ExprPtr parse_expression(ExprCursor& cursor, ExprLevel level) {
  check_entry(cursor);
  switch (level) {
    case ExprLevel::Or:
      return parse_or_level(cursor).expr;
    case ExprLevel::And:
      return parse_and_level(cursor).expr;
    case ExprLevel::Comparison:
      return parse_comparison_level(cursor).expr;
    case ExprLevel::Additive:
      return parse_additive_level(cursor).expr;
    case ExprLevel::Multiplicative:
      return parse_multiplicative_level(cursor).expr;
    case ExprLevel::Unary:
      return parse_unary_level(cursor).expr;
    case ExprLevel::Primary:
      return parse_primary_level(cursor).expr;
  }
  assert(false && "unknown expression level");
  return parse_or_level(cursor).expr;
}

void refuse_unread(ExprCursor& cursor) {
  if (!cursor.read.strict) return;
  cursor.pos = std::min(cursor.pos, cursor.input.size());
  skip_space(cursor);
  if (!at_end(cursor)) {
    refuse(cursor, cursor.pos, unexpected_at(cursor.input, cursor.pos));
  }
}

std::string scan_name(ExprCursor& cursor) {
  cursor.pos = std::min(cursor.pos, cursor.input.size());
  return std::string(take_name(cursor));
}

double scan_number(ExprCursor& cursor) {
  cursor.pos = std::min(cursor.pos, cursor.input.size());
  std::size_t start = cursor.pos;
  while (!at_end(cursor) && is_digit(cursor.input[cursor.pos])) ++cursor.pos;
  if (at(cursor, '.')) {
    ++cursor.pos;
    while (!at_end(cursor) && is_digit(cursor.input[cursor.pos])) ++cursor.pos;
  }
  return decimal_value(cursor.input.substr(start, cursor.pos - start));
}

}  // namespace morvaxel::xpath
