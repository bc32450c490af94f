// Shortcuts for XPath tests: a parsed-document fixture, evaluation of bare
// expressions and hand-built steps (which the engine only ever meets
// compiled, inside a query), a scan for parents that checks the engine's
// parent table, the parser's levels by name, and a path that nests past the
// depth limit.
#ifndef MORVAXEL_TESTING_XPATH_TESTING_H_
#define MORVAXEL_TESTING_XPATH_TESTING_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "core/document.h"
#include "xpath/expr.h"
#include "xpath/expr_parser.h"
#include "xpath/value.h"

namespace morvaxel::testing {

// A parsed document with the text it points into.
class Doc {
 public:
  explicit Doc(std::string xml);
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;

  // As Document.xpath runs a query: from the root element.
  xpath::NodeSet select(std::string_view query) const;
  // node_names of select(query).
  std::string names(std::string_view query) const;
  // `query` from the nodes that `from` selects.
  std::string names_from(std::string_view from, std::string_view query) const;
  // describe_value of an expression text with `node` as the context node.
  std::string value(std::string_view text, NodeId node,
                    std::size_t position = 1, std::size_t last = 1) const;

 private:
  std::string xml_;

 public:
  const Document doc;
};

// The value of an expression tree straight from parse_expression, compiled
// and evaluated on its own as a predicate's root would be, in a fresh
// context.
xpath::XPathValue evaluate_expr(const Document& doc, xpath::XPathPredExpr& expr,
                                NodeId node, std::size_t position,
                                std::size_t last);

// One uncompiled step, compiled and applied from every context node in turn,
// as a step of a path is (see evaluate_path).
xpath::NodeSet evaluate_step(const Document& doc, const xpath::NodeSet& context,
                             xpath::Step step);

// The parent of `id` by a scan of the node table: the first document or
// element node whose child chain holds it, 0 when none does.
NodeId find_parent(const Document& doc, NodeId id);

// The node test of `step` on node `id` reached by `axis` (see NodeMatcher).
bool matches_node_test(const Document& doc, NodeId id, const xpath::Step& step,
                       xpath::Axis axis);

// parse_expression entered at one precedence level.
xpath::ExprPtr parse_and(xpath::ExprCursor& cursor);
xpath::ExprPtr parse_comparison(xpath::ExprCursor& cursor);
xpath::ExprPtr parse_additive(xpath::ExprCursor& cursor);
xpath::ExprPtr parse_multiplicative(xpath::ExprCursor& cursor);
xpath::ExprPtr parse_unary(xpath::ExprCursor& cursor);
xpath::ExprPtr parse_primary(xpath::ExprCursor& cursor);

// A path nested twice as deep as the limit allows, so evaluating it throws:
// a call that returns normally with it as an operand did not evaluate it.
std::string too_deep_path();

}  // namespace morvaxel::testing

#endif  // MORVAXEL_TESTING_XPATH_TESTING_H_
