// Query evaluation over the node table. Steps append straight into the
// result vector and reuse one set of scratch buffers per path, so a step
// allocates nothing per context node. A "//" step without predicates is
// never materialised: its descendant-or-self walk feeds the following step
// node by node, which gives the same nodes in the same order, since a step
// treats every context node on its own. Parents come from a table built once
// per query, and a union is merged by sorting, so no axis and no merge costs
// a pass over the document per node.
#include "xpath/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "xpath/evaluator.h"
#include "xpath/functions.h"
#include "xpath/path_parser.h"

namespace morvaxel::xpath {
namespace {

constexpr NodeId kDocumentNodeArray[1] = {kDocumentNode};
// The context of an absolute path.
constexpr std::span<const NodeId> kDocumentContext(kDocumentNodeArray);

// Buffers that every step of one path evaluation reuses. Nested queries
// (paths inside predicates) get their own.
struct Scratch {
  NodeSet candidates;        // one context node's candidates under filtering
  std::vector<NodeId> walk;  // ancestors pending in a descendant walk
};

// Calls sink(id) for the nodes that `axis` reaches from c and `match`
// passes, in the axis order. The child and following-sibling walks stop
// after `limit` such nodes: without the cut, every node of a long sibling
// list would walk all of its successors for following-sibling::x[1], which
// is quadratic in the siblings. Other axes are short or ignore it.
template <typename Sink>
void collect(QueryContext& context, NodeId c, Axis axis,
             const NodeMatcher& match, std::size_t limit,
             std::vector<NodeId>& walk, Sink&& sink) {
  const Node* nodes = context.doc().nodes;
  auto take = [&](NodeId id) {
    if (match(nodes[id])) sink(id);
  };
  auto take_siblings = [&](NodeId first) {
    std::size_t taken = 0;
    for (NodeId id = first; id != kNoNode && taken < limit;
         id = nodes[id].next_sibling) {
      if (match(nodes[id])) {
        sink(id);
        ++taken;
      }
    }
  };
  switch (axis) {
    case Axis::Child:
      take_siblings(nodes[c].first_child);
      return;
    case Axis::DescendantOrSelf:
      take(c);
      [[fallthrough]];
    case Axis::Descendant:
      for_each_descendant(nodes, c, walk, take);
      return;
    case Axis::Parent:
      if (NodeId p = context.parent(c); p != kNoNode) take(p);
      return;
    case Axis::Self:
      take(c);
      return;
    case Axis::Attribute:
      for (NodeId id = nodes[c].first_attribute; id != kNoNode;
           id = nodes[id].next_sibling) {
        take(id);
      }
      return;
    case Axis::AncestorOrSelf:
      take(c);
      [[fallthrough]];
    case Axis::Ancestor:
      if (c == kNoNode || c == kDocumentNode) return;
      for (NodeId p = context.parent(c); p != kNoNode; p = context.parent(p)) {
        take(p);
        if (p == kDocumentNode) return;
      }
      return;
    case Axis::FollowingSibling:
      take_siblings(nodes[c].next_sibling);
      return;
    case Axis::PrecedingSibling: {
      const NodeId p = context.parent(c);
      if (p == kNoNode) return;
      for (NodeId id = nodes[p].first_child; id != kNoNode && id != c;
           id = nodes[id].next_sibling) {
        take(id);
      }
      return;
    }
  }
}

// Whether a predicate value keeps the candidate at `position`: a number
// selects the position it truncates to (so 0, negatives and NaN select
// none), anything else by its truth.
bool keeps(const XPathValue& value, std::size_t position) {
  if (const double* number = std::get_if<double>(&value)) {
    // 2^64: numbers from here on match no position.
    return *number >= 1.0 && *number < 18446744073709551616.0 &&
           static_cast<std::uint64_t>(*number) == position;
  }
  return value_to_boolean(value);
}

// Filters the candidates by one predicate, numbering them 1..n in order.
void filter(QueryContext& context, const XPathPredExpr& predicate,
            NodeSet& candidates) {
  const std::size_t last = candidates.size();
  if (last == 0) return;
  const bool is_last = predicate.kind == ExprKind::FunctionCall &&
                       predicate.function_name == "last";
  if (predicate.kind == ExprKind::Number || is_last) {
    // A constant position: the same outcome as testing every candidate.
    QueryContext::Nesting nesting(context);
    const XPathValue value =
        is_last ? static_cast<double>(last) : predicate.number;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < last; ++i) {
      if (keeps(value, i + 1)) candidates[kept++] = candidates[i];
    }
    candidates.resize(kept);
    return;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < last; ++i) {
    const NodeId id = candidates[i];
    if (keeps(evaluate_expr(context, predicate, id, i + 1, last), i + 1)) {
      candidates[kept++] = id;
    }
  }
  candidates.resize(kept);
}

// Filters one context node's candidates by each predicate of `step` in turn,
// appends the survivors to out and leaves `candidates` empty.
void filter_into(QueryContext& context, const Step& step, NodeSet& candidates,
                 NodeSet& out) {
  for (const ExprPtr& predicate : step.predicates) {
    filter(context, *predicate, candidates);
  }
  out.insert(out.end(), candidates.begin(), candidates.end());
  candidates.clear();
}

constexpr std::size_t kNoLimit = SIZE_MAX;

bool is_position_call(const XPathPredExpr& e) {
  return e.kind == ExprKind::FunctionCall && e.function_name == "position";
}

// The most candidates of one context node that can pass the step's first
// predicate, judged from its form alone, so that the axis walk can stop
// there: a constant number k keeps at most position k, and position()
// compared with a constant (<, <=, = either way round) keeps a leading run.
// The predicate is still applied to the candidates taken. kNoLimit for every
// other form.
std::size_t candidate_limit(const Step& step) {
  if (step.predicates.empty()) return kNoLimit;
  const XPathPredExpr& first = *step.predicates.front();
  double last_kept;  // the highest position that can pass
  if (first.kind == ExprKind::Number) {
    last_kept = std::floor(first.number);
  } else if (first.kind == ExprKind::Operator && first.args.size() == 2) {
    const XPathPredExpr& l = *first.args[0];
    const XPathPredExpr& r = *first.args[1];
    OperatorCode op = first.op;
    double bound;
    if (is_position_call(l) && r.kind == ExprKind::Number) {
      bound = r.number;
    } else if (l.kind == ExprKind::Number && is_position_call(r)) {
      bound = l.number;
      if (op == OperatorCode::Gt)
        op = OperatorCode::Lt;
      else if (op == OperatorCode::Ge)
        op = OperatorCode::Le;
      else if (op != OperatorCode::Eq)
        return kNoLimit;
    } else {
      return kNoLimit;
    }
    switch (op) {
      case OperatorCode::Lt:
        last_kept = std::ceil(bound) - 1;
        break;
      case OperatorCode::Le:
      case OperatorCode::Eq:
        last_kept = std::floor(bound);
        break;
      default:
        return kNoLimit;
    }
  } else {
    return kNoLimit;
  }
  if (!(last_kept >= 1.0)) return 0;  // NaN too: nothing passes
  if (last_kept >= 4294967296.0) return kNoLimit;
  return static_cast<std::size_t>(last_kept);
}

// Whether the step has predicates and every one of them is position-free:
// then each candidate is kept or dropped as soon as it is found, while its
// record is still in the cache, and no candidate list is built.
bool streams(const Step& step) {
  if (step.predicates.empty()) return false;
  for (const ExprPtr& predicate : step.predicates) {
    if (!is_position_free(*predicate)) return false;
  }
  return true;
}

// Whether candidate `id` passes every predicate of a streaming step. An
// absolute path as the whole predicate ([//c]) is judged from the nodes the
// context keeps, without a copy per candidate.
bool passes(QueryContext& context, const Step& step, NodeId id) {
  for (const ExprPtr& predicate : step.predicates) {
    if (predicate->kind == ExprKind::Path) {
      if (const NodeSet* kept = context_free_path_nodes(context, *predicate)) {
        if (kept->empty()) return false;
        continue;
      }
    }
    if (!value_to_boolean(evaluate_expr(context, *predicate, id, 1, 1))) {
      return false;
    }
  }
  return true;
}

// What a step needs for every context node, worked out once per step.
struct StepPlan {
  explicit StepPlan(const Step& step)
      : match(step, step.axis),
        stream(streams(step)),
        gathered(!step.predicates.empty() && !stream),
        limit(candidate_limit(step)) {}

  NodeMatcher match;
  bool stream;  // streams(step)
  // The step has predicates that filter the candidate list as a whole, so
  // the candidates are gathered first; otherwise they go straight to out.
  bool gathered;
  std::size_t limit;  // candidate_limit(step)
};

// One step from one context node, appending the survivors to out.
void apply_step(QueryContext& context, NodeId c, const Step& step,
                const StepPlan& plan, NodeSet& out, Scratch& scratch) {
  if (plan.limit == 0) return;
  NodeSet& candidates = plan.gathered ? scratch.candidates : out;
  if (plan.gathered) candidates.clear();
  auto take = [&](NodeId id) {
    if (!plan.stream || passes(context, step, id)) candidates.push_back(id);
  };
  collect(context, c, step.axis, plan.match, plan.limit, scratch.walk, take);
  if (plan.gathered && !candidates.empty()) {
    filter_into(context, step, candidates, out);
  }
}

bool is_plain_descendant_or_self(const Step& step) {
  return step.axis == Axis::DescendantOrSelf &&
         step.test == NodeTest::AnyNode && step.predicates.empty();
}

bool is_branch_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim_branch(std::string_view text) {
  while (!text.empty() && is_branch_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_branch_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

CompiledQuery compile_query(std::string_view query, int depth) {
  std::vector<std::string_view> pieces;
  bool in_literal = false;
  char quote = 0;
  std::size_t brackets = 0;  // unsigned: a stray "]" wraps it
  std::size_t start = 0;
  for (std::size_t i = 0; i < query.size(); ++i) {
    const char c = query[i];
    if (in_literal) {
      in_literal = c != quote;
      continue;
    }
    switch (c) {
      case '\'':
      case '"':
        in_literal = true;
        quote = c;
        break;
      case '[':
        ++brackets;
        break;
      case ']':
        --brackets;
        break;
      case '|':
        if (brackets == 0) {
          pieces.push_back(query.substr(start, i - start));
          start = i + 1;
        }
        break;
      default:
        break;
    }
  }

  CompiledQuery compiled;
  if (pieces.empty()) {
    compiled.branches.push_back(parse_location_path(query, depth));
    return compiled;
  }
  pieces.push_back(query.substr(start));
  compiled.is_union = true;
  for (std::string_view piece : pieces) {
    piece = trim_branch(piece);
    if (!piece.empty()) {
      compiled.branches.push_back(parse_location_path(piece, depth));
    }
  }
  return compiled;
}

const Step* simple_step(const CompiledQuery& query) {
  if (query.is_union || query.branches.size() != 1) return nullptr;
  const LocationPath& path = query.branches.front();
  if (path.absolute || path.steps.size() != 1) return nullptr;
  const Step& step = path.steps.front();
  if (!step.predicates.empty()) return nullptr;
  if (step.axis != Axis::Child && step.axis != Axis::Self) return nullptr;
  return &step;
}

const Step* simple_path_step(QueryContext& query_context,
                             const XPathPredExpr& path_node) {
  QueryContext::Nesting path_level(query_context);
  QueryContext::Nesting query_level(query_context);
  return simple_step(query_context.compiled_path(path_node));
}

NodeId QueryContext::parent(NodeId id) {
  if (parents_.empty()) {
    parents_.assign(doc_.node_count, kNoNode);
    const Node* nodes = doc_.nodes;
    for (NodeId i = 1; i < doc_.node_count; ++i) {
      if (nodes[i].kind != NodeKind::Document &&
          nodes[i].kind != NodeKind::Element) {
        continue;
      }
      for (NodeId c = nodes[i].first_child; c != kNoNode;
           c = nodes[c].next_sibling) {
        if (parents_[c] == kNoNode) parents_[c] = i;
      }
    }
  }
  return id < parents_.size() ? parents_[id] : kNoNode;
}

const CompiledQuery& QueryContext::compiled_path(
    const XPathPredExpr& path_node) {
  auto [it, inserted] = compiled_.try_emplace(&path_node);
  if (inserted) {
    try {
      it->second = std::make_unique<CompiledQuery>(
          compile_query(path_node.path_text, depth_));
    } catch (...) {
      compiled_.erase(it);
      throw;
    }
  }
  return *it->second;
}

namespace {

// Whether every branch of `query` is an absolute path, so that its nodes do
// not depend on the context node.
bool is_context_free(const CompiledQuery& query) {
  if (query.branches.empty()) return false;
  for (const LocationPath& path : query.branches) {
    if (!path.absolute) return false;
  }
  return true;
}

}  // namespace

const NodeSet* QueryContext::context_free_nodes(const XPathPredExpr& path_node,
                                                const CompiledQuery& query) {
  if (!is_context_free(query)) return nullptr;
  // Evaluated at the same depth on every use (the expression tree fixes
  // it), so a nesting error would already have come from the first.
  if (auto it = context_free_nodes_.find(&path_node);
      it != context_free_nodes_.end()) {
    return &it->second;
  }
  NodeSet nodes = evaluate_compiled(*this, kDocumentContext, query);
  return &context_free_nodes_.emplace(&path_node, std::move(nodes))
              .first->second;
}

const NodeSet* context_free_path_nodes(QueryContext& query_context,
                                       const XPathPredExpr& path_node) {
  QueryContext::Nesting path_level(query_context);
  QueryContext::Nesting query_level(query_context);
  return query_context.context_free_nodes(
      path_node, query_context.compiled_path(path_node));
}

const CompiledQuery& QueryContext::keep(CompiledQuery query) {
  kept_.push_back(std::make_unique<CompiledQuery>(std::move(query)));
  return *kept_.back();
}

NodeSet evaluate_query(const Document& doc, const NodeSet& context,
                       std::string_view query) {
  QueryContext query_context(doc);
  return evaluate_query(query_context, context, query);
}

NodeSet evaluate_query(QueryContext& query_context, const NodeSet& context,
                       std::string_view query) {
  const CompiledQuery& compiled =
      query_context.keep(compile_query(query, query_context.depth()));
  return evaluate_compiled(query_context, context, compiled);
}

NodeSet evaluate_compiled(QueryContext& query_context,
                          std::span<const NodeId> context,
                          const CompiledQuery& query) {
  if (!query.is_union) {
    const LocationPath& path = query.branches.front();
    return evaluate_path(query_context,
                         path.absolute ? kDocumentContext : context, path);
  }
  NodeSet merged;
  for (const LocationPath& path : query.branches) {
    const NodeSet nodes = evaluate_path(
        query_context, path.absolute ? kDocumentContext : context, path);
    merged.insert(merged.end(), nodes.begin(), nodes.end());
  }
  std::sort(merged.begin(), merged.end());
  merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
  return merged;
}

NodeSet evaluate_path(const Document& doc, const NodeSet& context,
                      const LocationPath& path) {
  QueryContext query_context(doc);
  return evaluate_path(query_context, context, path);
}

NodeSet evaluate_path(QueryContext& query_context,
                      std::span<const NodeId> context,
                      const LocationPath& path) {
  const std::vector<Step>& steps = path.steps;
  if (steps.empty()) return NodeSet(context.begin(), context.end());
  const Node* nodes = query_context.doc().nodes;
  Scratch scratch;
  std::vector<NodeId> outer_walk;
  NodeSet current;
  NodeSet next;
  std::span<const NodeId> input = context;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    next.clear();
    if (is_plain_descendant_or_self(steps[i]) && i + 1 < steps.size()) {
      const Step& step = steps[++i];
      const StepPlan plan(step);
      if (step.axis == Axis::Child && plan.limit != 0) {
        // The common "//name": the matching children of every node of the
        // walk, in walk order. The same as apply_step for each node, but
        // with the plan's choices made once for the whole walk rather than
        // per node, which measured a third fewer instructions.
        const bool stream = plan.stream;
        const std::size_t limit = plan.limit;
        const NodeMatcher match = plan.match;
        NodeSet& candidates = plan.gathered ? scratch.candidates : next;
        auto children = [&](NodeId d) {
          std::size_t taken = 0;
          for (NodeId id = nodes[d].first_child; id != kNoNode && taken < limit;
               id = nodes[id].next_sibling) {
            if (match(nodes[id]) &&
                (!stream || passes(query_context, step, id))) {
              candidates.push_back(id);
              ++taken;
            }
          }
          if (plan.gathered && !candidates.empty()) {
            filter_into(query_context, step, candidates, next);
          }
        };
        for (NodeId c : input) {
          children(c);
          for_each_descendant(nodes, c, outer_walk, children);
        }
      } else {
        auto apply = [&](NodeId d) {
          apply_step(query_context, d, step, plan, next, scratch);
        };
        for (NodeId c : input) {
          apply(c);
          for_each_descendant(nodes, c, outer_walk, apply);
        }
      }
    } else {
      const Step& step = steps[i];
      const StepPlan plan(step);
      for (NodeId c : input) {
        apply_step(query_context, c, step, plan, next, scratch);
      }
    }
    if (next.empty()) return next;
    current.swap(next);
    input = current;
  }
  return current;
}

NodeSet evaluate_step(const Document& doc, const NodeSet& context,
                      const Step& step) {
  QueryContext query_context(doc);
  return evaluate_step(query_context, context, step);
}

NodeSet evaluate_step(QueryContext& query_context,
                      std::span<const NodeId> context, const Step& step) {
  NodeSet out;
  Scratch scratch;
  const StepPlan plan(step);
  for (NodeId c : context) {
    apply_step(query_context, c, step, plan, out, scratch);
  }
  return out;
}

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

bool matches_node_test(const Document& doc, NodeId id, const Step& step,
                       Axis axis) {
  return NodeMatcher(step, axis)(doc.nodes[id]);
}

}  // namespace morvaxel::xpath
