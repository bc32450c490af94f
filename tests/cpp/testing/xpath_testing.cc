// The shortcuts compile what they are given exactly as a query's own parts
// are compiled, so a test of a bare expression or step sees what the same
// text inside a query would give.
#include "testing/xpath_testing.h"

#include <utility>

#include "core/xml_parser.h"
#include "testing/node_names.h"
#include "xpath/compiler.h"
#include "xpath/engine.h"
#include "xpath/evaluator.h"
#include "xpath/expr_parser.h"

namespace morvaxel::testing {

// xml_ is declared before doc and so is initialised first; the parse must read xml_, not the
// parameter, because the nodes keep pointers into that text for as long as the fixture lives.
Doc::Doc(std::string xml)
    : xml_(std::move(xml)), doc(parse_document(xml_.data(), xml_.size())) {}

xpath::NodeSet Doc::select(std::string_view query) const {
  return xpath::evaluate_query(doc, {doc.root}, query);
}

std::string Doc::names(std::string_view query) const {
  return node_names(doc, select(query));
}

// Runs two queries: `from` starts at the root element, and its whole result is the context set of
// `query`.
std::string Doc::names_from(std::string_view from,
                            std::string_view query) const {
  return node_names(doc, xpath::evaluate_query(doc, select(from), query));
}

// The call below picks the overload taking a Document, which compiles the freshly parsed tree
// before evaluating it.
std::string Doc::value(std::string_view text, NodeId node, std::size_t position,
                       std::size_t last) const {
  xpath::ExprCursor cursor{text};
  const xpath::ExprPtr expr = xpath::parse_expression(cursor);
  return describe_value(doc, evaluate_expr(doc, *expr, node, position, last));
}

// Compiles the caller's own tree, not a copy, so `expr` may differ after the call.
xpath::XPathValue evaluate_expr(const Document& doc, xpath::XPathPredExpr& expr,
                                NodeId node, std::size_t position,
                                std::size_t last) {
  // Parsed at depth 0 and run from a context at depth 0: the root is one
  // level down.
  xpath::compile_expression(expr, /*depth=*/1);
  xpath::QueryContext context(doc);
  return xpath::evaluate_expr(context, expr, node, position, last);
}

// Wraps the step in a path of its own, which has to go through compile_path before evaluate_path
// may run it.
xpath::NodeSet evaluate_step(const Document& doc, const xpath::NodeSet& context,
                             xpath::Step step) {
  xpath::LocationPath path;
  path.steps.push_back(std::move(step));
  xpath::compile_path(path);
  return xpath::evaluate_path(doc, context, path);
}

// Uses nothing but child links, which makes it independent of any parent table. A top-level node
// gives 1, the document node; an attribute gives 0, since attributes hang in a separate chain.
NodeId find_parent(const Document& doc, NodeId id) {
  const Node* nodes = doc.nodes;
  for (NodeId i = 1; i < doc.node_count; ++i) {
    if (nodes[i].kind != NodeKind::Document &&
        nodes[i].kind != NodeKind::Element) {
      continue;
    }
    for (NodeId c = nodes[i].first_child; c != kNoNode;
         c = nodes[c].next_sibling) {
      if (c == id) return i;
    }
  }
  return kNoNode;
}

// Works on a copy, so the caller's step keeps its axis and tag. The step has not been compiled, so
// its tag is filled in here with name_tag, the function that node tags are checked against.
bool matches_node_test(const Document& doc, NodeId id, const xpath::Step& step,
                       xpath::Axis axis) {
  xpath::Step reached_by = step;
  reached_by.axis = axis;
  reached_by.tag = name_tag(step.test_name.data(), step.test_name.size());
  return xpath::NodeMatcher(reached_by, doc)(doc.nodes[id]);
}

// This and the five wrappers below differ just in the level at which they enter parse_expression,
// so a test of one level runs the same parser as a whole expression.
xpath::ExprPtr parse_and(xpath::ExprCursor& cursor) {
  return xpath::parse_expression(cursor, xpath::ExprLevel::And);
}
xpath::ExprPtr parse_comparison(xpath::ExprCursor& cursor) {
  return xpath::parse_expression(cursor, xpath::ExprLevel::Comparison);
}
xpath::ExprPtr parse_additive(xpath::ExprCursor& cursor) {
  return xpath::parse_expression(cursor, xpath::ExprLevel::Additive);
}
xpath::ExprPtr parse_multiplicative(xpath::ExprCursor& cursor) {
  return xpath::parse_expression(cursor, xpath::ExprLevel::Multiplicative);
}
xpath::ExprPtr parse_unary(xpath::ExprCursor& cursor) {
  return xpath::parse_expression(cursor, xpath::ExprLevel::Unary);
}
xpath::ExprPtr parse_primary(xpath::ExprCursor& cursor) {
  return xpath::parse_expression(cursor, xpath::ExprLevel::Primary);
}

// Each round opens one predicate inside the last, and the closing brackets match in number, so the
// text is well formed and fails for its depth alone. With a limit of 1 it would be
// "self::a[self::a[self::a]]".
std::string too_deep_path() {
  std::string open, close;
  for (int i = 0; i < 2 * xpath::kMaxQueryDepth; ++i) {
    open += "[self::a";
    close += "]";
  }
  return "self::a" + open + close;
}

}  // namespace morvaxel::testing
