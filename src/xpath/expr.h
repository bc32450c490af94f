// The compiled form of an XPath query. A location path is a list of steps,
// each with an axis, a node test and predicates; each predicate is a tree of
// XPathPredExpr nodes. A location path inside an expression is kept as text
// (ExprKind::Path) and compiled when it is evaluated. Trees are built once by
// the parsers, never modified afterwards, and owned through shared pointers
// that only point downwards, so they are acyclic.
#ifndef MORVAXEL_XPATH_EXPR_H_
#define MORVAXEL_XPATH_EXPR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace morvaxel::xpath {

// Every recursion of compilation and evaluation (parentheses, calls,
// predicates, paths inside predicates, operator trees) counts against this
// one limit, so that the deepest accepted query runs within a small thread
// stack (256 KiB). Deeper queries raise std::invalid_argument (ValueError in
// Python).
//
// How the parsers count: a parenthesis or a call's argument list enters one
// level, and a predicate is parsed one level below its location path. Trees
// are bounded too: the height of a tree (operator, negation and call nodes on
// its longest path down, 0 for a leaf) plus the depth it was parsed at never
// exceeds the limit, so an evaluator that spends one level per operand it
// descends into stays within it. Operator chains count fully: "1+1+...+1"
// with more than kMaxQueryDepth operators is refused, since its left-to-right
// tree is that deep. The one exception is an "or" or "and" chain too long to
// join left to right, which is joined as a balanced tree instead; both
// operators are associative and evaluation has no side effects, so it has
// the same value.
inline constexpr int kMaxQueryDepth = 200;

// Throws std::invalid_argument with a message naming kMaxQueryDepth.
[[noreturn]] void throw_query_too_deep();

enum class ExprKind : std::uint8_t {
  Number = 0,
  Literal = 1,
  FunctionCall = 2,
  Operator = 3,
  Negate = 4,
  AttributeRef = 6,
  Path = 11,
};

// Loosest level first: or, and, comparison (Eq..Ge), additive, multiplicative.
enum class OperatorCode : std::uint8_t {
  Add = 0,
  Sub = 1,
  Mul = 2,
  Div = 3,
  Mod = 4,
  Eq = 5,
  Ne = 6,
  Lt = 7,
  Le = 8,
  Gt = 9,
  Ge = 10,
  And = 11,
  Or = 12,
};

struct XPathPredExpr;
using ExprPtr = std::shared_ptr<XPathPredExpr>;

// One node of an expression tree. A default node is a valid number node of
// value 0; each kind uses only its own fields.
struct XPathPredExpr {
  ExprKind kind = ExprKind::Number;
  double number = 0.0;        // Number
  std::string literal;        // Literal; AttributeRef name ("*" for any)
  std::string function_name;  // FunctionCall, exactly as written
  std::vector<ExprPtr>
      args;  // call arguments; operands (2); negated operand (1)
  OperatorCode op = OperatorCode::Add;  // Operator
  std::string path_text;                // Path
};

enum class Axis : std::uint8_t {
  Child = 0,
  Descendant = 1,
  DescendantOrSelf = 2,
  Parent = 3,
  Self = 4,
  Attribute = 5,
  Ancestor = 6,
  AncestorOrSelf = 7,
  FollowingSibling = 8,
  PrecedingSibling = 9,
};

enum class NodeTest : std::uint8_t {
  ByName = 0,
  Wildcard = 1,
  TextNode = 2,
  CommentNode = 3,
  AnyNode = 4,
};

struct Step {
  Axis axis = Axis::Child;
  NodeTest test = NodeTest::ByName;
  std::string test_name;            // ByName only, as written
  std::vector<ExprPtr> predicates;  // source order; never null
};

struct LocationPath {
  bool absolute = false;  // began with "/" after leading blanks
  std::vector<Step> steps;
};

// A new Operator node holding left then right (moved in).
ExprPtr make_operator_node(OperatorCode op, ExprPtr left, ExprPtr right);

// A new Path node whose path_text takes over `text`.
ExprPtr make_path_expr(std::string text);

}  // namespace morvaxel::xpath

#endif  // MORVAXEL_XPATH_EXPR_H_
