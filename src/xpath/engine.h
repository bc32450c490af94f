// The query engine's entry points: the nodes a query selects in a document.
// A query is compiled once (compiler.h) into an immutable plan and then run
// over the node table step by step, each step's nodes filtered through its
// predicates. Everything a run changes lives in its QueryContext, so no
// query is quadratic in the document and one compiled query may be applied
// to any number of documents.
#ifndef MORVAXEL_XPATH_ENGINE_H_
#define MORVAXEL_XPATH_ENGINE_H_

#include <span>
#include <string_view>

#include "core/document.h"
#include "xpath/compiler.h"
#include "xpath/evaluation.h"
#include "xpath/expr.h"
#include "xpath/value.h"

namespace morvaxel::xpath {

// The nodes a query text selects from `context`. A single path (no splitting
// "|") gives its nodes in evaluation order, repeats included; an absolute
// path starts from the document node whatever the context. A union gives the
// nodes of all branches once each, in document order. A query that does not
// parse selects what its parsed prefix selects; an empty query returns the
// context. Throws std::invalid_argument for queries nested deeper than
// kMaxQueryDepth, std::bad_alloc when memory runs out, nothing else.
NodeSet evaluate_query(const Document& doc, const NodeSet& context,
                       std::string_view query);
NodeSet evaluate_query(QueryContext& query_context, const NodeSet& context,
                       std::string_view query);

// Runs a query from compile_query as evaluate_query does.
NodeSet evaluate_compiled(const Document& doc, std::span<const NodeId> context,
                          const CompiledQuery& query);
NodeSet evaluate_compiled(QueryContext& query_context,
                          std::span<const NodeId> context,
                          const CompiledQuery& query);

// The value of an expression from compile_value_expression with `context`
// as the context node, at position 1 of 1: a node-set (a path's nodes, as a
// path inside a predicate gives them), a string, a number or a boolean, by
// the evaluator's rules (evaluator.h). Throws as evaluate_expr does.
XPathValue evaluate_value(const Document& doc, NodeId context,
                          const XPathPredExpr& expr);
XPathValue evaluate_value(QueryContext& query_context, NodeId context,
                          const XPathPredExpr& expr);

// Applies the steps of a compiled `path` in order, starting from `context`,
// and stops as soon as a step yields nothing; a path without steps returns
// the context. The `absolute` flag is not consulted: the caller chooses the
// context.
//
// Each step goes from every context node in turn (a repeated context node is
// processed again): the nodes its axis reaches in the axis order that pass
// the node test, filtered by each predicate in turn with positions numbered
// afresh from 1 for each predicate. Not sorted; a node reached from several
// context nodes occurs once for each.
//
// Axis orders: child, descendant (pre-order), attribute and
// following-sibling in document order; descendant-or-self and
// ancestor-or-self with the context node first; ancestor nearest first up to
// the document node; preceding-sibling from the parent's first child up to
// the context node. Attributes have no parent, so parent, ancestor and
// preceding-sibling reach nothing from them.
NodeSet evaluate_path(const Document& doc, const NodeSet& context,
                      const LocationPath& path);
NodeSet evaluate_path(QueryContext& query_context,
                      std::span<const NodeId> context,
                      const LocationPath& path);

}  // namespace morvaxel::xpath

#endif  // MORVAXEL_XPATH_ENGINE_H_
