// The function library: the 28 built-in functions that an
// ExprKind::FunctionCall node may name (the XPath 1.0 core library without
// id and lang, plus ends-with, abs and text), and the readers that evaluate
// and convert their arguments. A call is never an error: an unknown name
// gives the empty string without evaluating its arguments, missing
// arguments take fixed defaults, and extra ones are never evaluated.
#ifndef MORVAXEL_XPATH_FUNCTIONS_H_
#define MORVAXEL_XPATH_FUNCTIONS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/document.h"
#include "xpath/evaluation.h"
#include "xpath/expr.h"
#include "xpath/value.h"

namespace morvaxel::xpath {

// The result of the function that call.function names applied to call.args,
// with `node`, `position` and `last` as the context of the enclosing predicate.
// Lengths and positions count bytes. Each function evaluates only the arguments
// it uses, each at most once, in order. "node" and "comment", which node tests
// become inside expressions, are unknown names. Throws only what argument
// evaluation throws.
XPathValue call_function(QueryContext& query_context, const XPathPredExpr& call,
                         NodeId node, std::size_t position, std::size_t last);

// For a normalize-space call whose argument is the context node (left out)
// or a path that is no union, whether its value equals `text`: the node's
// text is normalized piece by piece and read only up to the first
// difference. std::nullopt for any other argument. Throws as call_function.
std::optional<bool> normalized_text_equals(QueryContext& query_context,
                                           const XPathPredExpr& call,
                                           NodeId node, std::string_view text);

// Argument readers: evaluate call.args[index] with the same context and
// convert it. A missing argument gives "" (string), NaN (number), false
// (boolean) and the empty node-set; a value that is not a node-set also
// gives the empty node-set.
std::string argument_as_string(QueryContext& query_context,
                               const XPathPredExpr& call, NodeId node,
                               std::size_t position, std::size_t last,
                               std::size_t index);
double argument_as_number(QueryContext& query_context,
                          const XPathPredExpr& call, NodeId node,
                          std::size_t position, std::size_t last,
                          std::size_t index);
bool argument_as_boolean(QueryContext& query_context, const XPathPredExpr& call,
                         NodeId node, std::size_t position, std::size_t last,
                         std::size_t index);
NodeSet argument_as_node_set(QueryContext& query_context,
                             const XPathPredExpr& call, NodeId node,
                             std::size_t position, std::size_t last,
                             std::size_t index);

}  // namespace morvaxel::xpath

#endif  // MORVAXEL_XPATH_FUNCTIONS_H_
