// Recursive printers over the compiled XPath records. Numbers use the
// shortest text that reads back as the same double.
#include "testing/expr_dump.h"

#include <cassert>
#include <charconv>

namespace morvaxel::testing {
namespace {

using xpath::Axis;
using xpath::ExprKind;
using xpath::NodeTest;
using xpath::OperatorCode;

// Each listed operator returns from inside the switch, so the lines after it run just for a value
// outside the list: a debug build stops at the assert, and with NDEBUG the dump shows "?" in place
// of a name.
const char* operator_name(OperatorCode op) {
  switch (op) {
    case OperatorCode::Add:
      return "add";
    case OperatorCode::Sub:
      return "sub";
    case OperatorCode::Mul:
      return "mul";
    case OperatorCode::Div:
      return "div";
    case OperatorCode::Mod:
      return "mod";
    case OperatorCode::Eq:
      return "eq";
    case OperatorCode::Ne:
      return "ne";
    case OperatorCode::Lt:
      return "lt";
    case OperatorCode::Le:
      return "le";
    case OperatorCode::Gt:
      return "gt";
    case OperatorCode::Ge:
      return "ge";
    case OperatorCode::And:
      return "and";
    case OperatorCode::Or:
      return "or";
  }
  assert(false && "unknown operator");
  return "?";
}

// These are XPath's own axis names, so what dump_path writes reads as a full XPath step,
// "descendant-or-self::node()" for example.
const char* axis_name(Axis axis) {
  switch (axis) {
    case Axis::Child:
      return "child";
    case Axis::Descendant:
      return "descendant";
    case Axis::DescendantOrSelf:
      return "descendant-or-self";
    case Axis::Parent:
      return "parent";
    case Axis::Self:
      return "self";
    case Axis::Attribute:
      return "attribute";
    case Axis::Ancestor:
      return "ancestor";
    case Axis::AncestorOrSelf:
      return "ancestor-or-self";
    case Axis::FollowingSibling:
      return "following-sibling";
    case Axis::PrecedingSibling:
      return "preceding-sibling";
  }
  assert(false && "unknown axis");
  return "?";
}

// Recurses through dump_expr, which calls back here for nested operands. The parentheses are
// written even for an empty list, so a call without arguments to f reads "call{f}()", and a null
// argument shows as "null" in its place.
void append_args(const xpath::XPathPredExpr& node, std::string& out) {
  out += '(';
  for (std::size_t i = 0; i < node.args.size(); ++i) {
    if (i > 0) out += ',';
    out += dump_expr(node.args[i]);
  }
  out += ')';
}

}  // namespace

std::string dump_expr(const xpath::ExprPtr& expr) {
  // Tested before the dereference below, so append_args and dump_path can hand over any pointer
  // without checking it.
  if (!expr) return "null";
  const xpath::XPathPredExpr& node = *expr;
  std::string out;
  switch (node.kind) {
    case ExprKind::Number: {
      // The shortest round-trip form of a double takes at most 24 characters, as in
      // "-2.2250738585072014e-308", so 32 bytes suffice and the error code needs no test. to_chars
      // writes no terminating zero, which is why the string is built from the range up to
      // result.ptr.
      char buffer[32];
      auto result = std::to_chars(buffer, buffer + sizeof buffer, node.number);
      return "num{" + std::string(buffer, result.ptr) + "}";
    }
    case ExprKind::Literal:
      return "lit{" + node.literal + "}";
    case ExprKind::FunctionCall:
      out = "call{" + node.function_name + "}";
      append_args(node, out);
      return out;
    case ExprKind::Operator:
      out = operator_name(node.op);
      append_args(node, out);
      return out;
    case ExprKind::Negate:
      out = "neg";
      append_args(node, out);
      return out;
    case ExprKind::AttributeRef:
      // The URI gets its own braces inside the outer pair: URI "u" and name "id" give
      // "attr{{u}id}", while without a namespace the result is "attr{id}". This keeps the two
      // forms apart in a test's expected string.
      if (node.in_namespace) {
        return "attr{{" + node.uri + "}" + node.literal + "}";
      }
      return "attr{" + node.literal + "}";
    // Taken from the text stored in the node, not from dump_path, so axes are not spelled out and
    // predicates inside the path are not dumped as trees.
    case ExprKind::Path:
      return "path{" + node.path_text + "}";
  }
  assert(false && "unknown expression kind");
  return "?";
}

std::string dump_path(const xpath::LocationPath& path) {
  std::string out;
  for (std::size_t i = 0; i < path.steps.size(); ++i) {
    // The slash separates steps and also leads an absolute path: steps a and b on the child axis
    // give "/child::a/child::b" when absolute and "child::a/child::b" when relative.
    if (i > 0 || path.absolute) out += '/';
    const xpath::Step& step = path.steps[i];
    out += axis_name(step.axis);
    out += "::";
    switch (step.test) {
      case NodeTest::ByName:
        out += step.test_name;
        break;
      case NodeTest::Wildcard:
        out += '*';
        break;
      case NodeTest::TextNode:
        out += "text()";
        break;
      case NodeTest::CommentNode:
        out += "comment()";
        break;
      case NodeTest::AnyNode:
        out += "node()";
        break;
      case NodeTest::NamespacedName:
        out += '{' + step.uri + '}' + step.test_name;
        break;
      case NodeTest::NamespaceWildcard:
        out += '{' + step.uri + "}*";
        break;
    }
    // Predicates keep their stored order, which matters in XPath because each one filters, and
    // renumbers, what the one before it left.
    for (const xpath::ExprPtr& predicate : step.predicates) {
      out += '[' + dump_expr(predicate) + ']';
    }
  }
  // Without steps the loop never ran and wrote no leading slash, so the bare root path is set
  // here. A relative path without steps stays "".
  if (path.absolute && path.steps.empty()) out = "/";
  return out;
}

}  // namespace morvaxel::testing
