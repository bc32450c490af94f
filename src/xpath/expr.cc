// Constructors of expression nodes and the one error that compilation and
// evaluation share. Nodes come from std::make_shared, so each node and its
// reference count are one allocation.
#include "xpath/expr.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace morvaxel::xpath {

void throw_query_too_deep() {
  throw std::invalid_argument("XPath query is nested too deeply (limit " +
                              std::to_string(kMaxQueryDepth) + " levels)");
}

ExprPtr make_operator_node(OperatorCode op, ExprPtr left, ExprPtr right) {
  auto node = std::make_shared<XPathPredExpr>();
  node->kind = ExprKind::Operator;
  node->op = op;
  node->args.reserve(2);
  node->args.push_back(std::move(left));
  node->args.push_back(std::move(right));
  return node;
}

ExprPtr make_path_expr(std::string text) {
  auto node = std::make_shared<XPathPredExpr>();
  node->kind = ExprKind::Path;
  node->path_text = std::move(text);
  return node;
}

}  // namespace morvaxel::xpath
