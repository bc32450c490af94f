// Expression evaluation: the value of a predicate's expression tree for one
// candidate node, its position and the number of candidates. Operators,
// comparisons, attribute references and paths inside expressions are
// computed here; function calls go to the function library.
#ifndef MORVAXEL_XPATH_EVALUATOR_H_
#define MORVAXEL_XPATH_EVALUATOR_H_

#include <cstddef>

#include "core/document.h"
#include "xpath/evaluation.h"
#include "xpath/expr.h"
#include "xpath/value.h"

namespace morvaxel::xpath {

// The value of `expr` with `node` as context node, at `position` (1-based)
// among `last` candidates. By kind:
//   Number, Literal: the constant.
//   AttributeRef: the value of the context node's first attribute of that
//     name as a string ("" when absent, empty, or the node is no element);
//     "@*" is a boolean: the node has at least one attribute.
//   Path: the node-set of the path text evaluated as a query from the
//     context node alone (absolute paths start at the document node, a
//     top-level "|" makes a union).
//   Negate: minus the operand's number.
//   Operator: both operands are always evaluated, left first. + - * and mod
//     (fmod) on numbers; div follows IEEE 754, so 1 div 0 is Infinity,
//     -1 div 0 is -Infinity and 0 div 0 is NaN; and/or on truth values;
//     comparisons as below.
//   FunctionCall: call_function.
// Comparisons involving node-sets hold when some node (read as its node
// string) compares true against the other side, node by node, left operand
// kept on the left; an empty node-set compares false, even with !=.
// The tree must be compiled (compiler.h). Throws std::invalid_argument when
// it reaches a path that nested too deeply to compile, std::bad_alloc,
// nothing else.
XPathValue evaluate_expr(QueryContext& query_context, const XPathPredExpr& expr,
                         NodeId node, std::size_t position, std::size_t last);

// value_to_boolean(evaluate_expr(...)), without building what the truth
// value does not need: a path stops at its first node, and a path's answer
// for a context node is remembered for the rest of the query once the path
// sits inside another path's predicate (where the same node is asked about
// again for every outer candidate). Throws as evaluate_expr does.
bool evaluate_boolean(QueryContext& query_context, const XPathPredExpr& expr,
                      NodeId node, std::size_t position, std::size_t last);

// Compares two values that are not node-sets with `op` (Eq to Ge). The kind
// of comparison follows the operands: when each is a number value or a
// string that reads as a finite number (booleans never do), as IEEE numbers
// (a NaN value unequal to everything); otherwise their strings byte by byte
// (ordering by unsigned byte value, a proper prefix being smaller). So
// "10" > "9", '12abc' = 12, 'NaN' = 'NaN', 'inf' != 'Infinity', and
// true() = 1 is false ("true" against "1"). Never fails.
bool compare_operands(const Document& doc, OperatorCode op,
                      const XPathValue& left, const XPathValue& right);

}  // namespace morvaxel::xpath

#endif  // MORVAXEL_XPATH_EVALUATOR_H_
