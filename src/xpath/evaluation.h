// What the engine, the evaluator and the functions share while a compiled
// query runs: the per-evaluation state (QueryContext), the matching of a
// step's node test, the node-by-node reading of a simple step, and the entry
// for a path met inside an expression. The compiled query itself is never
// written to, so everything that changes during a run lives in the context.
#ifndef MORVAXEL_XPATH_EVALUATION_H_
#define MORVAXEL_XPATH_EVALUATION_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/derived_tables.h"
#include "core/document.h"
#include "core/interrupt.h"
#include "core/namespaces.h"
#include "xpath/expr.h"
#include "xpath/value.h"

namespace morvaxel::xpath {

// The states of QueryContext::existence's entries.
enum Existence : std::uint8_t { kUnknown = 0, kAbsent = 1, kPresent = 2 };

// Per-evaluation state over one document: the nodes of the context-free
// paths of the query being run, each evaluated at most once. Not
// thread-safe; every run makes its own, while the document and the compiled
// query it reads are shared. A top-level
// evaluate_* call starts with no kept nodes, so a context may serve several
// queries in turn.
class QueryContext {
 public:
  explicit QueryContext(const Document& doc) : doc_(doc) {}
  QueryContext(const QueryContext&) = delete;
  QueryContext& operator=(const QueryContext&) = delete;

  const Document& doc() const { return doc_; }

  // Long runs poll `interrupt` every few thousand nodes visited or about a
  // megabyte of text read; its check may throw to abandon the run (see
  // core/interrupt.h). Call before the run starts.
  void set_interrupt(const Interrupt* interrupt) {
    work_ = InterruptCounter(interrupt);
  }
  // Counts one node visited, or `nodes` of them.
  void tick(std::int64_t nodes = 1) { work_.tick(nodes); }
  // Counts `bytes` of text read.
  void tick_bytes(std::size_t bytes) { work_.tick_bytes(bytes); }
  // The nodes visited and text read so far, in the units above.
  std::int64_t work_done() const { return work_.units(); }

  // The node whose child chain holds `id`; 0 for the document node, attribute
  // nodes and node 0. Answers from the document's parent table, built the
  // first time any query over the document asks and kept with it.
  NodeId parent(NodeId id) {
    if (parents_ == nullptr) parents_ = parent_table(doc_);
    if (id >= doc_.node_count) return kNoNode;
    // An attribute is not in its element's child chain: no step leads from
    // it to the element.
    return doc_.nodes[id].kind == NodeKind::Attribute ? kNoNode : parents_[id];
  }

  // The nodes of path node `path`, whose query is context-free (it has a
  // context_free_slot), from the document node: evaluated on first use and
  // kept for every later use in the same query, so that a path such as //a
  // inside a predicate is walked once per query rather than once per
  // candidate (nested, that would be exponential).
  const NodeSet& context_free_nodes(const XPathPredExpr& path);

  // Forgets the nodes kept for the previous query: slots are numbered per
  // top-level query.
  void start_query() {
    kept_.clear();
    known_.clear();
  }

  // How many paths inside expressions are being evaluated around the current
  // point: 0 at the top-level query's own steps. Raised for its lifetime by
  // a NestedPath.
  int nesting() const { return nesting_; }

  // What this query has learnt about whether path node `path` selects a
  // node from each context node, indexed by node id: a path's nodes depend
  // on its context node alone, so one answer serves every later question.
  // Made on first request, all unknown, and kept for the rest of the query.
  std::uint8_t* existence(const XPathPredExpr& path);

 private:
  friend class NestedPath;

  const Document& doc_;
  InterruptCounter work_;
  int nesting_ = 0;
  struct FreeBytes {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  // By path node, the existence answers: one byte per node, from calloc so
  // that the untouched pages of a large document are never written.
  std::vector<std::pair<const XPathPredExpr*,
                        std::unique_ptr<std::uint8_t[], FreeBytes>>>
      known_;
  const NodeId* parents_ = nullptr;             // null until first needed
  std::vector<std::unique_ptr<NodeSet>> kept_;  // by slot; null until used
};

// Marks the evaluation of a path inside an expression for its lifetime.
class NestedPath {
 public:
  explicit NestedPath(QueryContext& context) : context_(context) {
    ++context_.nesting_;
  }
  ~NestedPath() { --context_.nesting_; }
  NestedPath(const NestedPath&) = delete;
  NestedPath& operator=(const NestedPath&) = delete;

 private:
  QueryContext& context_;
};

// The compiled query of path node `path`; throws std::invalid_argument (see
// throw_query_too_deep) when it nested too deeply to compile.
inline const CompiledQuery& path_query(const XPathPredExpr& path) {
  if (path.query == nullptr) throw_query_too_deep();
  return *path.query;
}

// The simple step of path node `path` (XPathPredExpr::simple_step), or
// nullptr; throws as path_query does.
inline const Step* simple_path_step(const XPathPredExpr& path) {
  path_query(path);
  return path.simple_step;
}

// The kept nodes of path node `path` when its query is context-free, nullptr
// otherwise; throws as path_query does.
inline const NodeSet* context_free_path_nodes(QueryContext& query_context,
                                              const XPathPredExpr& path) {
  path_query(path);
  if (path.context_free_slot == kNoSlot) return nullptr;
  return &query_context.context_free_nodes(path);
}

// The nodes of a compiled query met during a run (a path inside an
// expression), from `context`, as evaluate_compiled gives them but within the
// run's state. Defined by the engine.
NodeSet evaluate_nested(QueryContext& query_context,
                        std::span<const NodeId> context,
                        const CompiledQuery& query);

// A callable taking a NodeId and returning true to stop, passed by
// reference without a copy or an allocation; the callable must outlive the
// visitor (pass it as an argument).
class NodeVisitor {
 public:
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, NodeVisitor>)
      NodeVisitor(F&& f)  // NOLINT: converts implicitly, like a function_ref
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* object, NodeId id) -> bool {
          return (*static_cast<std::remove_reference_t<F>*>(object))(id);
        }) {}
  bool operator()(NodeId id) const { return call_(object_, id); }

 private:
  void* object_;
  bool (*call_)(void*, NodeId);
};

// Calls visit(id) for the nodes of a compiled query met during a run, from
// `node`, until visit returns true; returns whether one did. Without a stop
// the calls are the nodes evaluate_nested gives, repeats included, and in the
// same order, except that a union's branches are visited one after the other
// without merging. A path stops walking at the first node that decides, so
// a path read as a truth value costs what it takes to find one node. Defined
// by the engine.
bool any_nested_node(QueryContext& query_context, NodeId node,
                     const CompiledQuery& query, NodeVisitor visit);

// The one step of `query` when the query is that step alone, relative, on an
// axis closed under itself (descendant, following-sibling, ancestor and
// their -or-self forms: from every node the walk passes, the axis reaches a
// part of what it reaches from where the walk began) and judges each
// candidate on its own (no position in its predicates); otherwise null.
// Defined by the engine.
const Step* closed_axis_step(const CompiledQuery& query);

// Whether closed_axis_step `step` selects a node from `node`, reading and
// extending `known` (QueryContext::existence of its path). A walk that ends
// empty-handed makes every node it passed known absent, since their axes lie
// within this one; a walk that meets a node known absent skips what lies
// beyond it, and one that meets a node known present is done. So asking
// from every node of a document costs about one walk over it, however the
// paths nest. Defined by the engine.
bool exists_along_closed_axis(QueryContext& query_context, NodeId node,
                              const Step& step, std::uint8_t* known);

// A compiled step's node test, for testing many nodes of `doc`'s table
// (the node passed is always a record of that table). The principal kind is
// Attribute on the attribute axis and Element on all others: a name test
// passes nodes of that kind whose name has the same bytes, "*" passes every
// node of that kind, text() text nodes, comment() comment nodes and node()
// every node. A namespaced name passes nodes of that kind in its namespace
// with that local name, a namespace wildcard any name in its namespace; only
// those read the document's namespace table, building it on first use.
class NodeMatcher {
 public:
  NodeMatcher(const Step& step, const Document& doc)
      : test_(step.test),
        principal_(step.axis == Axis::Attribute ? NodeKind::Attribute
                                                : NodeKind::Element),
        name_(step.test_name),
        tag_(step.tag) {
    if (test_ == NodeTest::NamespacedName ||
        test_ == NodeTest::NamespaceWildcard) {
      nodes_ = doc.nodes;
      namespaces_ = &namespace_table(doc);
      namespace_ = namespaces_->find(step.uri);
    }
  }

  bool operator()(const Node& n) const {
    switch (test_) {
      case NodeTest::ByName:
        return admits_by_record(n) && has_name(n);
      case NodeTest::Wildcard:
        return n.kind == principal_;
      case NodeTest::TextNode:
        // A CDATA section is text whose markup was written literally.
        return is_character_data(n.kind);
      case NodeTest::CommentNode:
        return n.kind == NodeKind::Comment;
      case NodeTest::AnyNode:
        return true;
      case NodeTest::NamespacedName:
      case NodeTest::NamespaceWildcard:
        return matches_namespaced(n);
    }
    return false;
  }

  // Whether the test is a plain name test, which passes exactly the nodes
  // that pass both admits_by_record and has_name.
  bool is_name_test() const { return test_ == NodeTest::ByName; }

  // The name tag of the elements a plain name test on elements passes (see
  // element_tag_table in core/derived_tables.h), or 0 for any other test.
  std::uint8_t element_tag() const {
    const bool on_elements = test_ == NodeTest::ByName &&
                             principal_ == NodeKind::Element && !name_.empty();
    return on_elements ? tag_ : 0;
  }

  // A name test's judgement from the node record alone (kind, name length
  // and name tag): false settles a mismatch; true still needs has_name,
  // which reads the name in the source, far from the table in memory.
  bool admits_by_record(const Node& n) const {
    return n.kind == principal_ && n.name_length == name_.size() &&
           (name_.empty() || name_tag_admits(n, tag_));
  }

  // Whether the name of `n`, a node admits_by_record passed, has the bytes
  // of the test's name.
  bool has_name(const Node& n) const {
    const std::size_t size = name_.size();
    const char* a = n.name;
    const char* b = name_.data();
    if (size >= 4 && size <= 8) {
      // Most names: two overlapping 4-byte words each, compared inline
      // rather than through a library call.
      std::uint32_t a0, a1, b0, b1;
      std::memcpy(&a0, a, 4);
      std::memcpy(&b0, b, 4);
      std::memcpy(&a1, a + size - 4, 4);
      std::memcpy(&b1, b + size - 4, 4);
      return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    if (size <= 3) {
      // First, middle and last byte cover every byte of a short name.
      return size == 0 || (a[0] == b[0] && a[size / 2] == b[size / 2] &&
                           a[size - 1] == b[size - 1]);
    }
    return std::memcmp(a, b, size) == 0;
  }

 private:
  // Out of line, so that the tests every other query runs per node stay
  // as small as they were.
  [[gnu::noinline]] bool matches_namespaced(const Node& n) const {
    if (n.kind != principal_ || namespaces_->namespace_of(static_cast<NodeId>(
                                    &n - nodes_)) != namespace_) {
      return false;
    }
    return test_ == NodeTest::NamespaceWildcard ||
           local_part(std::string_view(n.name, n.name_length)) == name_;
  }

  NodeTest test_;
  NodeKind principal_;
  std::string_view name_;
  std::uint8_t tag_;
  // Namespaced tests only.
  const Node* nodes_ = nullptr;
  const NamespaceTable* namespaces_ = nullptr;
  std::uint32_t namespace_ = kAbsentNamespace;
};

// Calls visit(id) for each node that simple step `step` selects from `node`,
// in order, until visit returns true; returns whether one did.
template <typename Visit>
bool any_simple_step_node(const Document& doc, const Step& step, NodeId node,
                          Visit&& visit) {
  const NodeMatcher match(step, doc);
  const Node* nodes = doc.nodes;
  if (step.axis == Axis::Self) return match(nodes[node]) && visit(node);
  for (NodeId id = nodes[node].first_child; id != kNoNode;
       id = nodes[id].next_sibling) {
    if (match(nodes[id]) && visit(id)) return true;
  }
  return false;
}

}  // namespace morvaxel::xpath

#endif  // MORVAXEL_XPATH_EVALUATION_H_
