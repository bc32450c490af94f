// The query engine: splits a query into union branches, compiles each branch
// into a location path, walks the steps over the node table and filters each
// step's nodes through its predicates. One QueryContext travels through a
// whole top-level query and everything nested in it: it holds the nesting
// depth, a parent table built on first use, and the compiled form of every
// path met inside an expression, so that no query is quadratic in the
// document and no path text is compiled more than once per query.
#ifndef MORVAXEL_XPATH_ENGINE_H_
#define MORVAXEL_XPATH_ENGINE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/document.h"
#include "xpath/expr.h"
#include "xpath/value.h"

namespace morvaxel::xpath {

// A query text compiled once: one location path per non-empty union branch.
struct CompiledQuery {
  std::vector<LocationPath> branches;
  // The text was split at a top-level "|": the result is merged into
  // document order without repeats. Otherwise `branches` holds exactly one
  // path, evaluated as it stands.
  bool is_union = false;
};

// Splits `query` at every "|" outside quotes and square brackets and
// compiles the branches with parse_location_path at nesting `depth`. Without
// a split the whole text is compiled untrimmed; with one, each branch is
// trimmed of spaces, tabs, CR and LF, and empty branches are dropped. A stray
// "]" at bracket depth 0 wraps the unsigned depth counter, so no later "|"
// splits unless further "[" bring it back to 0. Throws std::invalid_argument
// when the query nests deeper than kMaxQueryDepth.
CompiledQuery compile_query(std::string_view query, int depth);

// Per-query state shared by all nested evaluations of one top-level call.
// Not thread-safe; every call makes its own, while the document it reads is
// shared. Compiled paths are keyed by the address of their ExprKind::Path
// node, so a path or expression that a caller evaluates through a context
// must outlive it; the queries that evaluate_query compiles are kept by the
// context itself.
class QueryContext {
 public:
  explicit QueryContext(const Document& doc) : doc_(doc) {}
  QueryContext(const QueryContext&) = delete;
  QueryContext& operator=(const QueryContext&) = delete;

  const Document& doc() const { return doc_; }

  // Nesting entered so far (see kMaxQueryDepth).
  int depth() const { return depth_; }

  // The node whose child chain holds `id`; 0 for the document node, attribute
  // nodes and node 0. Answers from a table of all parents built by one pass
  // over the node table the first time it is asked.
  NodeId parent(NodeId id);

  // The compiled form of an ExprKind::Path node's text, compiled at the
  // current depth on first use and kept for the rest of the query.
  const CompiledQuery& compiled_path(const XPathPredExpr& path_node);

  // Keeps a query compiled by evaluate_query alive as long as the context,
  // so that the addresses of its path nodes stay unique keys.
  const CompiledQuery& keep(CompiledQuery query);

  // The nodes of `query`, compiled from ExprKind::Path node `path_node`,
  // when every branch is an absolute path; nullptr otherwise. Evaluated on
  // first use, at the current depth, and kept for every later use: they do
  // not depend on the context node, so a path such as //a inside a predicate
  // is walked once per query rather than once per candidate (nested, that
  // would be exponential).
  const NodeSet* context_free_nodes(const XPathPredExpr& path_node,
                                    const CompiledQuery& query);

  // Holds one level of nesting for its lifetime; throws via
  // throw_query_too_deep() when that passes kMaxQueryDepth.
  class Nesting {
   public:
    explicit Nesting(QueryContext& context) : context_(context) {
      if (++context_.depth_ > kMaxQueryDepth) {
        --context_.depth_;
        throw_query_too_deep();
      }
    }
    ~Nesting() { --context_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    QueryContext& context_;
  };

 private:
  const Document& doc_;
  int depth_ = 0;
  std::vector<NodeId> parents_;  // empty until first needed
  std::unordered_map<const XPathPredExpr*, std::unique_ptr<CompiledQuery>>
      compiled_;
  std::vector<std::unique_ptr<CompiledQuery>> kept_;
  std::unordered_map<const XPathPredExpr*, NodeSet> context_free_nodes_;
};

// QueryContext::context_free_nodes for a path operand, entering the two levels
// that evaluating it would.
const NodeSet* context_free_path_nodes(QueryContext& query_context,
                                       const XPathPredExpr& path_node);

// A step's node test (see matches_node_test) with its name, name tag and
// principal kind resolved once, for testing many nodes.
class NodeMatcher {
 public:
  NodeMatcher(const Step& step, Axis axis)
      : test_(step.test),
        principal_(axis == Axis::Attribute ? NodeKind::Attribute
                                           : NodeKind::Element),
        name_(step.test_name),
        tag_(name_tag(name_.data(), name_.size())) {}

  bool operator()(const Node& n) const {
    switch (test_) {
      case NodeTest::ByName:
        // The name tag settles most mismatches from the record alone.
        return n.kind == principal_ && n.name_length == name_.size() &&
               (name_.empty() ||
                (name_tag_admits(n, tag_) &&
                 std::memcmp(n.name, name_.data(), name_.size()) == 0));
      case NodeTest::Wildcard:
        return n.kind == principal_;
      case NodeTest::TextNode:
        return n.kind == NodeKind::Text;
      case NodeTest::CommentNode:
        return n.kind == NodeKind::Comment;
      case NodeTest::AnyNode:
        return true;
    }
    return false;
  }

 private:
  NodeTest test_;
  NodeKind principal_;
  std::string_view name_;
  std::uint8_t tag_;
};

// The step of `query` when it is a single relative path of one step on the
// child or self axis without predicates (such as "price" or "."), whose
// nodes can be visited one by one in order without building a node-set;
// nullptr for any other query.
const Step* simple_step(const CompiledQuery& query);

// simple_step of the query that an ExprKind::Path node compiles to. The
// compilation happens at the two levels that evaluating the path enters.
const Step* simple_path_step(QueryContext& query_context,
                             const XPathPredExpr& path_node);

// Calls visit(id) for each node that simple step `step` selects from `node`,
// in order, until visit returns true; returns whether one did.
template <typename Visit>
bool any_simple_step_node(const Document& doc, const Step& step, NodeId node,
                          Visit&& visit) {
  const NodeMatcher match(step, step.axis);
  const Node* nodes = doc.nodes;
  if (step.axis == Axis::Self) return match(nodes[node]) && visit(node);
  for (NodeId id = nodes[node].first_child; id != kNoNode;
       id = nodes[id].next_sibling) {
    if (match(nodes[id]) && visit(id)) return true;
  }
  return false;
}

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

// Evaluates a compiled query as evaluate_query does.
NodeSet evaluate_compiled(QueryContext& query_context,
                          std::span<const NodeId> context,
                          const CompiledQuery& query);

// Applies the steps of `path` in order, starting from `context`, and stops as
// soon as a step yields nothing; a path without steps returns the context.
// The `absolute` flag is not consulted: the caller chooses the context.
NodeSet evaluate_path(const Document& doc, const NodeSet& context,
                      const LocationPath& path);
NodeSet evaluate_path(QueryContext& query_context,
                      std::span<const NodeId> context,
                      const LocationPath& path);

// One step from every context node in turn (a repeated context node is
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
NodeSet evaluate_step(const Document& doc, const NodeSet& context,
                      const Step& step);
NodeSet evaluate_step(QueryContext& query_context,
                      std::span<const NodeId> context, const Step& step);

// The parent of `id` by a scan of the node table: the first document or
// element node whose child chain holds it, 0 when none does. Costs a pass
// over the table; the engine itself uses QueryContext::parent.
NodeId find_parent(const Document& doc, NodeId id);

// The node test of `step` on node `id` reached by `axis`. The principal kind
// is Attribute on the attribute axis and Element on all others: a name test
// passes nodes of that kind whose name has the same bytes, "*" passes every
// node of that kind, text() text nodes, comment() comment nodes and node()
// every node.
bool matches_node_test(const Document& doc, NodeId id, const Step& step,
                       Axis axis);

}  // namespace morvaxel::xpath

#endif  // MORVAXEL_XPATH_ENGINE_H_
