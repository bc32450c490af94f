// The compiled form of an XPath query. A location path is a list of steps,
// each with an axis, a node test and predicates; each predicate is a tree of
// XPathPredExpr nodes. The parsers build the syntax: a location path inside
// an expression is kept as text (ExprKind::Path), a call by its name and the
// function that name resolves to. The compiler (compiler.h) then fills in
// what evaluation needs, once: every path text's own compiled query and each
// step's matching and filtering choices. After that a tree is never modified,
// so one compiled query may serve any number of evaluations at once. Trees
// are owned through pointers that only point downwards, so they are acyclic.
#ifndef MORVAXEL_XPATH_EXPR_H_
#define MORVAXEL_XPATH_EXPR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

// The built-in functions a call may name; Unknown for every other name (such
// a call gives the empty string without evaluating its arguments).
enum class Function : std::uint8_t {
  True,
  False,
  Not,
  Boolean,
  Position,
  Last,
  Count,
  Name,
  LocalName,
  NamespaceUri,
  String,
  Contains,
  StartsWith,
  EndsWith,
  StringLength,
  Substring,
  SubstringBefore,
  SubstringAfter,
  Concat,
  NormalizeSpace,
  Translate,
  Number,
  Sum,
  Floor,
  Ceiling,
  Round,
  Abs,
  Text,
  // namespace-uri() in a query compiled with a prefix mapping: the URI the
  // node's name resolves to. No name spells it; the compiler chooses it.
  ResolvedNamespaceUri,
  Unknown,
};

// The function a call spelled `name` names: an exact, case-sensitive match
// ("Count" and "node" are Unknown). Never fails.
Function function_named(std::string_view name);

struct XPathPredExpr;
using ExprPtr = std::shared_ptr<XPathPredExpr>;
struct Step;
struct CompiledQuery;

// XPathPredExpr::context_free_slot of a path that depends on its context.
inline constexpr std::size_t kNoSlot = SIZE_MAX;

// One node of an expression tree. A default node is a valid number node of
// value 0; each kind uses only its own fields.
struct XPathPredExpr {
  ExprKind kind = ExprKind::Number;
  double number = 0.0;  // Number
  std::string literal;  // Literal; AttributeRef name ("*" for any)
  // AttributeRef of a prefixed name in a query compiled with a prefix
  // mapping: `literal` is then the local name ("*" for any) and `uri` the
  // namespace the prefix maps to.
  bool in_namespace = false;
  std::string uri;
  std::string function_name;              // FunctionCall, exactly as written
  Function function = Function::Unknown;  // FunctionCall: what the name names
  std::vector<ExprPtr>
      args;  // call arguments; operands (2); negated operand (1)
  OperatorCode op = OperatorCode::Add;  // Operator
  std::string path_text;                // Path

  // Path, filled in by the compiler. `query` is path_text compiled at the
  // nesting where the path is evaluated; null when that nests too deeply,
  // which is an error only if the path is ever evaluated (a call may leave
  // an argument unread). `simple_step` is the query's one step when it can
  // be read node by node (see simple_step in compiler.h), else null.
  // `context_free_slot` numbers, within the top-level query, a query whose
  // branches are all absolute (its nodes are the same from every context
  // node); kNoSlot for any other.
  std::shared_ptr<const CompiledQuery> query;
  const Step* simple_step = nullptr;
  std::size_t context_free_slot = kNoSlot;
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
  // Chosen by the compiler for a prefixed name ("svg:path", "svg:*") when
  // the query has a prefix mapping: the local name in test_name and the
  // namespace in Step::uri, or any name in that namespace.
  NamespacedName = 5,
  NamespaceWildcard = 6,
};

// How the parsers read a query text.
struct ReadOptions {
  // "p:*" is one name test (any name with prefix p) rather than the name
  // "p:" followed by "*"; set when the query has a prefix mapping.
  bool prefixed_wildcards = false;
  // Refuse, with a QueryError (query_error.h), any text that the forgiving
  // reading would skip, stop at or read as something else.
  bool strict = false;
};

// Step::limit of a step whose walk never stops early.
inline constexpr std::size_t kNoLimit = SIZE_MAX;

struct Step {
  Axis axis = Axis::Child;
  NodeTest test = NodeTest::ByName;
  std::string test_name;  // ByName as written; NamespacedName: local name
  std::string uri;        // NamespacedName, NamespaceWildcard
  std::vector<ExprPtr> predicates;  // source order; never null

  // Filled in by the compiler, for every context node of every evaluation:
  // name_tag of test_name; whether each candidate is kept or dropped as soon
  // as it is found (`stream`: the predicates are position-free) or the
  // candidates are gathered and filtered as a list (`gathered`), neither
  // when the cut at `limit` is the whole filter; and the most candidates per
  // context node that can pass the first predicate.
  std::uint8_t tag = 0;
  bool stream = false;
  bool gathered = false;
  std::size_t limit = kNoLimit;
};

struct LocationPath {
  bool absolute = false;  // began with "/" after leading blanks
  std::vector<Step> steps;
};

// A query text compiled once: one location path per non-empty union branch.
struct CompiledQuery {
  std::vector<LocationPath> branches;
  // The text was split at a top-level "|": the result is merged into
  // document order without repeats. Otherwise `branches` holds exactly one
  // path, evaluated as it stands.
  bool is_union = false;
};

// A new Operator node holding left then right (moved in).
ExprPtr make_operator_node(OperatorCode op, ExprPtr left, ExprPtr right);

// A new Path node whose path_text takes over `text`.
ExprPtr make_path_expr(std::string text);

}  // namespace morvaxel::xpath

#endif  // MORVAXEL_XPATH_EXPR_H_
