// Query evaluation over the node table, reading the compiled plan. Steps
// append straight into the result vector and reuse one set of scratch
// buffers per path, so a step allocates nothing per context node. A "//" step
// without predicates is never materialised: its descendant-or-self walk feeds
// the following step node by node, which gives the same nodes in the same
// order, since a step treats every context node on its own. Parents come from a
// table built once per query, and a union is merged by sorting, so no axis and
// no merge costs a pass over the document per node.
#include "xpath/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "xpath/evaluator.h"
#include "xpath/indexed_scan.h"

namespace morvaxel::xpath {
namespace {

constexpr NodeId kDocumentNodeArray[1] = {kDocumentNode};
// How many context nodes ahead a step asks for the next node record.
constexpr std::size_t kPrefetchAhead = 8;
// How many names ahead keep_named asks for a name (and twice as many for
// the record that points to it): its loop is short, so it must ask early.
constexpr std::size_t kNamesAhead = 32;
// How many records ahead of the node it visits a "//name" walk asks for a
// name: records that the walk's own prefetch has asked for a while ago.
constexpr NodeId kNameAheadRecords = 8;
// How many records past a sibling its walk asks for. Each sibling's record
// is known only from the one before, so a walk along a chain waits on
// memory at every link; asked for this far ahead, the records of the next
// few siblings with small subtrees (a few attributes or children each) are
// there when the chain reaches them (measured: an element's children of
// six attributes each in a third of the time, 8 and 16 gaining less).
constexpr NodeId kSiblingAheadRecords = 32;

// The first node id whose record kSiblingAheadRecords on lies past the
// table: no walk asks for that.
NodeId siblings_ahead_end(const Document& doc) {
  return static_cast<NodeId>(doc.node_count > kSiblingAheadRecords
                                 ? doc.node_count - kSiblingAheadRecords
                                 : 0);
}

// Nodes a walk counts before it tells the query context.
constexpr std::int64_t kTickBatch = 256;

// Counts the nodes of a walk for the query context in batches, so that the
// count can stay in a register through the walk. finish() tells the rest;
// it is not left to a destructor, since telling may throw.
class BatchedTicks {
 public:
  explicit BatchedTicks(QueryContext& context) : context_(context) {}
  void count() {
    if (++uncounted_ == kTickBatch) {
      context_.tick(kTickBatch);
      uncounted_ = 0;
    }
  }
  void finish() {
    context_.tick(uncounted_);
    uncounted_ = 0;
  }

 private:
  QueryContext& context_;
  std::int64_t uncounted_ = 0;
};
// The context of an absolute path.
constexpr std::span<const NodeId> kDocumentContext(kDocumentNodeArray);

// Buffers that every step of one path evaluation reuses. Nested queries
// (paths inside predicates) get their own.
struct Scratch {
  NodeSet candidates;           // one context node's candidates under filtering
  std::vector<NodeId> walk;     // ancestors pending in a descendant walk
  std::vector<NodeId> parents;  // a "//name" walk's parent of each match
};

// Calls sink(id) for the nodes that `axis` reaches from c and `match`
// passes, in the axis order, until sink returns true; returns whether it
// did. The child and following-sibling walks stop after `limit` such nodes:
// without the cut, every node of a long sibling list would walk all of its
// successors for following-sibling::x[1], which is quadratic in the
// siblings. Other axes are short or ignore it.
template <typename Sink>
bool collect(QueryContext& context, NodeId c, Axis axis,
             const NodeMatcher& match, std::size_t limit,
             std::vector<NodeId>& walk, Sink&& sink) {
  const Node* nodes = context.doc().nodes;
  auto take = [&](NodeId id) -> bool {
    context.tick();
    return match(nodes[id]) && sink(id);
  };
  auto take_siblings = [&](NodeId first) -> bool {
    const NodeId ahead_end = siblings_ahead_end(context.doc());
    std::size_t taken = 0;
    for (NodeId id = first; id != kNoNode && taken < limit;
         id = nodes[id].next_sibling) {
      context.tick();
      if (id < ahead_end) __builtin_prefetch(&nodes[id + kSiblingAheadRecords]);
      if (match(nodes[id])) {
        if (sink(id)) return true;
        ++taken;
      }
    }
    return false;
  };
  switch (axis) {
    case Axis::Child:
      return take_siblings(nodes[c].first_child);
    case Axis::DescendantOrSelf:
      if (take(c)) return true;
      [[fallthrough]];
    case Axis::Descendant:
      return any_descendant(context.doc(), c, walk, take);
    case Axis::Parent:
      if (NodeId p = context.parent(c); p != kNoNode) return take(p);
      return false;
    case Axis::Self:
      return take(c);
    case Axis::Attribute:
      for (NodeId id = nodes[c].first_attribute; id != kNoNode;
           id = nodes[id].next_sibling) {
        if (take(id)) return true;
      }
      return false;
    case Axis::AncestorOrSelf:
      if (take(c)) return true;
      [[fallthrough]];
    case Axis::Ancestor:
      if (c == kNoNode || c == kDocumentNode) return false;
      for (NodeId p = context.parent(c); p != kNoNode; p = context.parent(p)) {
        if (take(p)) return true;
        if (p == kDocumentNode) return false;
      }
      return false;
    case Axis::FollowingSibling:
      return take_siblings(nodes[c].next_sibling);
    case Axis::PrecedingSibling: {
      const NodeId p = context.parent(c);
      if (p == kNoNode) return false;
      for (NodeId id = nodes[p].first_child; id != kNoNode && id != c;
           id = nodes[id].next_sibling) {
        if (take(id)) return true;
      }
      return false;
    }
  }
  return false;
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

// Whether a predicate is a constant position (a number or last()), which
// selects by position alone without reading the candidates.
bool is_constant_position(const XPathPredExpr& predicate) {
  return predicate.kind == ExprKind::Number ||
         (predicate.kind == ExprKind::FunctionCall &&
          predicate.function == Function::Last);
}

// Filters the candidates by one predicate, numbering them 1..n in order.
void filter(QueryContext& context, const XPathPredExpr& predicate,
            NodeSet& candidates) {
  const std::size_t last = candidates.size();
  if (last == 0) return;
  if (is_constant_position(predicate)) {
    // The same outcome as testing every candidate.
    const bool is_last = predicate.kind == ExprKind::FunctionCall;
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
    context.tick();
    // A path decides by its first node, so it is never built whole.
    const bool keep =
        predicate.kind == ExprKind::Path
            ? evaluate_boolean(context, predicate, id, i + 1, last)
            : keeps(evaluate_expr(context, predicate, id, i + 1, last), i + 1);
    if (keep) candidates[kept++] = id;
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

// Whether candidate `id` passes every predicate of a streaming step. An
// absolute path as the whole predicate ([//c]) is judged from the nodes the
// context keeps, without a copy per candidate.
bool passes(QueryContext& context, const Step& step, NodeId id) {
  for (const ExprPtr& predicate : step.predicates) {
    if (!evaluate_boolean(context, *predicate, id, 1, 1)) return false;
  }
  return true;
}

// One step from one context node, appending the survivors to out.
void apply_step(QueryContext& context, NodeId c, const Step& step,
                const NodeMatcher& match, NodeSet& out, Scratch& scratch) {
  if (step.limit == 0) return;
  if ((step.axis == Axis::Child || step.axis == Axis::FollowingSibling) &&
      !step.stream && !step.gathered) {
    // A walk along one chain without a filter: the first `limit` matches,
    // with the nodes counted in batches.
    const Node* nodes = context.doc().nodes;
    const NodeId ahead_end = siblings_ahead_end(context.doc());
    std::size_t taken = 0;
    BatchedTicks ticks(context);
    for (NodeId id = step.axis == Axis::Child ? nodes[c].first_child
                                              : nodes[c].next_sibling;
         id != kNoNode && taken < step.limit; id = nodes[id].next_sibling) {
      ticks.count();
      if (id < ahead_end) __builtin_prefetch(&nodes[id + kSiblingAheadRecords]);
      if (match(nodes[id])) {
        out.push_back(id);
        ++taken;
      }
    }
    ticks.finish();
    return;
  }
  NodeSet& candidates = step.gathered ? scratch.candidates : out;
  if (step.gathered) candidates.clear();
  auto take = [&](NodeId id) {
    if (!step.stream || passes(context, step, id)) candidates.push_back(id);
    return false;
  };
  collect(context, c, step.axis, match, step.limit, scratch.walk, take);
  if (step.gathered && !candidates.empty()) {
    filter_into(context, step, candidates, out);
  }
}

// Whether every predicate of `step` is a constant position.
bool reads_positions_only(const Step& step) {
  return std::all_of(step.predicates.begin(), step.predicates.end(),
                     [](const ExprPtr& p) { return is_constant_position(*p); });
}

// Whether `step` is "..": every context node's parent, as it is.
bool is_plain_parent(const Step& step) {
  return step.axis == Axis::Parent && step.test == NodeTest::AnyNode &&
         step.predicates.empty();
}

bool is_plain_descendant_or_self(const Step& step) {
  return step.axis == Axis::DescendantOrSelf &&
         step.test == NodeTest::AnyNode && step.predicates.empty();
}

// Keeps out[start..] whose names pass `match`, a name test that admitted
// their records, in order, and with them (kWithParents) their entries in
// `parents` (parents[k] belongs to out[start + k]). The names lie in the
// source, each in a cache line of its own, so each is asked for several
// nodes before it is compared.
template <bool kWithParents>
void keep_named(const Node* nodes, const NodeMatcher& match, NodeSet& out,
                std::size_t start, std::vector<NodeId>& parents) {
  const std::size_t end = out.size();
  std::size_t kept = start;
  for (std::size_t k = start; k < end; ++k) {
    if (k + 2 * kNamesAhead < end) {
      __builtin_prefetch(&nodes[out[k + 2 * kNamesAhead]]);
    }
    if (k + kNamesAhead < end) {
      __builtin_prefetch(nodes[out[k + kNamesAhead]].name);
    }
    const NodeId id = out[k];
    if (match.has_name(nodes[id])) {
      if constexpr (kWithParents) parents[kept - start] = parents[k - start];
      out[kept++] = id;
    }
  }
  out.resize(kept);
  if constexpr (kWithParents) parents.resize(kept - start);
}

// Appends to out the nodes below c whose records `match`, a name test,
// admits, in walk order, and (kWithParents) each one's parent to
// scratch.parents, cleared first; returns false as soon as one's parent
// comes before the previous one's (see matching_descendants).
template <bool kWithParents>
bool admitted_descendants(QueryContext& query_context, NodeId c,
                          const NodeMatcher& match, NodeSet& out,
                          Scratch& scratch) {
  const IndexedScan indexed = indexed_descendants(
      query_context, c, match, out, kWithParents ? &scratch.parents : nullptr);
  if (indexed != IndexedScan::NotRun) return indexed == IndexedScan::InOrder;
  const Node* nodes = query_context.doc().nodes;
  std::vector<NodeId>& parents = scratch.parents;
  parents.clear();
  NodeId last_parent = kNoNode;
  BatchedTicks ticks(query_context);
  const bool out_of_order = any_descendant_with_parent(
      query_context.doc(), c, scratch.walk, [&](NodeId id, NodeId parent) {
        ticks.count();
        if (!match.admits_by_record(nodes[id])) return false;
        if (parent < last_parent) return true;
        out.push_back(id);
        if constexpr (kWithParents) parents.push_back(parent);
        last_parent = parent;
        return false;
      });
  ticks.finish();
  return !out_of_order;
}

// Cuts out[start..], the matches of a "//name" walk in groups of equal
// parent (parents[k] belongs to out[start + k]), to what `step`, whose
// predicates are constant positions, keeps of each group: the first `limit`
// candidates, filtered by position. The survivors stay in order at the
// front.
void keep_per_parent(QueryContext& context, const Step& step, NodeSet& out,
                     std::size_t start, const std::vector<NodeId>& parents,
                     NodeSet& group) {
  const std::size_t end = out.size();
  std::size_t kept = start;
  std::size_t k = start;
  while (k < end) {
    const NodeId parent = parents[k - start];
    group.clear();
    for (; k < end && parents[k - start] == parent; ++k) {
      if (group.size() < step.limit) group.push_back(out[k]);
    }
    for (const ExprPtr& predicate : step.predicates) {
      filter(context, *predicate, group);
    }
    // The survivors are no more than the group, which ended at k.
    std::copy(group.begin(), group.end(), out.begin() + kept);
    kept += group.size();
  }
  out.resize(kept);
  group.clear();
}

// "//name" from c: appends the matching nodes below c to out, grouped by
// parent with the parents in walk order, as visiting the children of every
// node of the walk would give them, but in one pass over the subtree instead
// of two (each node read as a node of the walk and again as a child, and the
// children of a wide node chased through memory far apart). One walk meets
// the matches in document order, which is that order unless a match lies
// inside an earlier sibling of another match's parent (same names nested at
// different depths); then it takes back what it appended and returns false,
// for the caller to take the two-pass walk. Since the parents then only
// grow, each parent's matches arrive together and complete, so a step with
// positional predicates filters each group as a whole once it is complete,
// and a step that needs only the first few candidates of each parent skips
// the rest.
bool matching_descendants(QueryContext& query_context, NodeId c,
                          const Step& step, const NodeMatcher& match,
                          NodeSet& out, Scratch& scratch) {
  const Node* nodes = query_context.doc().nodes;
  const std::size_t start = out.size();
  const bool stream = step.stream;
  const bool gathered = step.gathered;
  const std::size_t limit = step.limit;
  NodeId last_parent = kNoNode;
  if (match.is_name_test() && !stream && reads_positions_only(step)) {
    // The walk judges records only and keeps what they admit; the names
    // are read afterwards, in a pass that asks for each one well ahead,
    // and only then are the survivors cut to the step's positions, per
    // parent. A name read as soon as its record passes stalls the walk on
    // memory once per match. A record that passes with another name can
    // only make the order check fail when it need not, which costs the
    // two-pass walk, never a wrong order. (Predicates that read the
    // candidates are judged during the walk below instead, while the
    // candidate's subtree is in the cache on its way to the walk.)
    const bool per_parent = gathered || limit != kNoLimit;
    const bool in_order =
        per_parent
            ? admitted_descendants<true>(query_context, c, match, out, scratch)
            : admitted_descendants<false>(query_context, c, match, out,
                                          scratch);
    if (!in_order) {
      out.resize(start);
      return false;
    }
    if (per_parent) {
      keep_named<true>(nodes, match, out, start, scratch.parents);
      keep_per_parent(query_context, step, out, start, scratch.parents,
                      scratch.candidates);
    } else {
      keep_named<false>(nodes, match, out, start, scratch.parents);
    }
    return true;
  }
  NodeSet& group = gathered ? scratch.candidates : out;
  if (gathered) group.clear();
  std::size_t taken = 0;
  // A name test reads the name of each node its record admits from the
  // source, far from the table; the record a few nodes ahead in the walk
  // has already been asked for, so its name is asked for now.
  const bool names = match.is_name_test();
  const std::size_t ahead_end =
      query_context.doc().node_count > kNameAheadRecords
          ? query_context.doc().node_count - kNameAheadRecords
          : 0;
  BatchedTicks ticks(query_context);
  const bool out_of_order = any_descendant_with_parent(
      query_context.doc(), c, scratch.walk, [&](NodeId id, NodeId parent) {
        ticks.count();
        if (names && id < ahead_end) {
          __builtin_prefetch(nodes[id + kNameAheadRecords].name);
        }
        if (!match(nodes[id])) return false;
        if (parent < last_parent) return true;
        if (parent != last_parent) {
          if (gathered && !group.empty()) {
            filter_into(query_context, step, group, out);
          }
          last_parent = parent;
          taken = 0;
        }
        if (taken < limit && (!stream || passes(query_context, step, id))) {
          group.push_back(id);
          ++taken;
        }
        return false;
      });
  ticks.finish();
  if (out_of_order) {
    if (gathered) group.clear();
    out.resize(start);
    return false;
  }
  if (gathered && !group.empty()) filter_into(query_context, step, group, out);
  return true;
}

// The steps of a compiled path from `context`; see evaluate_path.
NodeSet run_path(QueryContext& query_context, std::span<const NodeId> context,
                 std::span<const Step> steps) {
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
      const NodeMatcher match(step, query_context.doc());
      if (step.axis == Axis::Child && step.limit != 0) {
        // The common "//name": the matching children of every node of the
        // walk, in walk order. The same as apply_step for each node, but
        // with the step's choices read once for the whole walk rather than
        // per node, which measured a third fewer instructions.
        const bool stream = step.stream;
        const bool gathered = step.gathered;
        const std::size_t limit = step.limit;
        NodeSet& candidates = gathered ? scratch.candidates : next;
        auto children = [&](NodeId d) {
          std::size_t taken = 0;
          for (NodeId id = nodes[d].first_child; id != kNoNode && taken < limit;
               id = nodes[id].next_sibling) {
            query_context.tick();
            if (match(nodes[id]) &&
                (!stream || passes(query_context, step, id))) {
              candidates.push_back(id);
              ++taken;
            }
          }
          if (gathered && !candidates.empty()) {
            filter_into(query_context, step, candidates, next);
          }
        };
        // "//name/..": the walk knows each match's parent, so the parent
        // step is answered from it, one parent per match as that step
        // would give them, without a second pass or the parent table.
        const bool to_parents = match.is_name_test() && !stream && !gathered &&
                                limit == kNoLimit && i + 1 < steps.size() &&
                                is_plain_parent(steps[i + 1]);
        if (to_parents) ++i;
        for (NodeId c : input) {
          const std::size_t start = next.size();
          if (to_parents) {
            if (admitted_descendants<true>(query_context, c, match, next,
                                           scratch)) {
              keep_named<true>(nodes, match, next, start, scratch.parents);
              std::copy(scratch.parents.begin(), scratch.parents.end(),
                        next.begin() + start);
              continue;
            }
            next.resize(start);
          } else if (matching_descendants(query_context, c, step, match, next,
                                          scratch)) {
            continue;
          }
          children(c);
          for_each_descendant(query_context.doc(), c, outer_walk, children);
          if (to_parents) {
            for (std::size_t k = start; k < next.size(); ++k) {
              next[k] = query_context.parent(next[k]);
            }
          }
        }
      } else {
        auto apply = [&](NodeId d) {
          apply_step(query_context, d, step, match, next, scratch);
        };
        for (NodeId c : input) {
          apply(c);
          for_each_descendant(query_context.doc(), c, outer_walk, apply);
        }
      }
    } else {
      const Step& step = steps[i];
      const NodeMatcher match(step, query_context.doc());
      // The context nodes of a step after the first lie far apart in the
      // table (one per record, say), so each read of one would wait for
      // memory. Their ids are known in advance, so their records are asked
      // for well ahead, and the first record the axis reads from each (read
      // from the context record once that has arrived) a little later.
      const std::size_t count = input.size();
      const bool names_ahead = step.axis == Axis::Child && match.is_name_test();
      // Children by name with nothing to count or filter: every context
      // node's children that their records admit are gathered first and
      // their names compared afterwards (keep_named), each asked for well
      // ahead. Compared as the walk meets them, each admitted name in the
      // source waited on memory (measured: 50 MB of text,
      // //p[contains(., 'lorem')]/b's last step in a third of the time).
      const bool names_after = names_ahead && !step.stream && !step.gathered &&
                               step.limit == kNoLimit;
      const NodeId ahead_end = siblings_ahead_end(query_context.doc());
      for (std::size_t k = 0; k < count; ++k) {
        if (k + 2 * kPrefetchAhead < count) {
          __builtin_prefetch(&nodes[input[k + 2 * kPrefetchAhead]]);
        }
        if (k + kPrefetchAhead < count) {
          const Node& ahead = nodes[input[k + kPrefetchAhead]];
          if (step.axis == Axis::FollowingSibling) {
            __builtin_prefetch(&nodes[ahead.next_sibling]);
          } else if (step.axis == Axis::Child) {
            __builtin_prefetch(&nodes[ahead.first_child]);
          } else if (step.axis == Axis::Parent) {
            __builtin_prefetch(
                &nodes[query_context.parent(input[k + kPrefetchAhead])]);
          }
        }
        if (names_ahead && !names_after && k + kPrefetchAhead / 2 < count) {
          // A name test of children that are counted or filtered as the
          // walk meets them reads their names in the source, which nothing
          // else has brought near: the first child's name (whose record was
          // asked for half the distance ago) starts the run of markup that
          // holds its siblings' names too (measured: 50 MB of records,
          // /catalog/item/name, before names_after, in two thirds of the
          // time).
          const Node& soon = nodes[input[k + kPrefetchAhead / 2]];
          if (soon.first_child != kNoNode) {
            const char* name = nodes[soon.first_child].name;
            if (name != nullptr) __builtin_prefetch(name);
          }
        }
        if (names_after) {
          // apply_step's chain walk with admits_by_record for the test and
          // no limit, written out: one template for both compiled to
          // walks 5-7% slower here.
          BatchedTicks ticks(query_context);
          for (NodeId id = nodes[input[k]].first_child; id != kNoNode;
               id = nodes[id].next_sibling) {
            ticks.count();
            if (id < ahead_end) {
              __builtin_prefetch(&nodes[id + kSiblingAheadRecords]);
            }
            if (match.admits_by_record(nodes[id])) next.push_back(id);
          }
          ticks.finish();
        } else {
          apply_step(query_context, input[k], step, match, next, scratch);
        }
      }
      if (names_after)
        keep_named<false>(nodes, match, next, 0, scratch.parents);
    }
    if (next.empty()) return next;
    current.swap(next);
    input = current;
  }
  return current;
}

NodeSet run_path(QueryContext& query_context, std::span<const NodeId> context,
                 const LocationPath& path) {
  return run_path(query_context, context, std::span<const Step>(path.steps));
}

// The nodes of one compiled path from `context`, as run_path gives them, to
// `visit` until it returns true. All steps but the last are run whole (a
// leading "//" folded into the last step stays a walk); the last one hands
// over each survivor as soon as it is known: at once for a step whose
// predicates are position-free, after its context node's candidates are
// filtered otherwise.
bool any_path_node(QueryContext& query_context, std::span<const NodeId> context,
                   std::span<const Step> steps, NodeVisitor visit) {
  if (steps.empty()) {
    for (NodeId c : context) {
      if (visit(c)) return true;
    }
    return false;
  }
  const std::size_t last = steps.size() - 1;
  const bool folded = last > 0 && is_plain_descendant_or_self(steps[last - 1]);
  const std::size_t prefix = folded ? last - 1 : last;
  NodeSet prefix_nodes;
  std::span<const NodeId> input = context;
  if (prefix > 0) {
    prefix_nodes = run_path(query_context, context, steps.first(prefix));
    input = prefix_nodes;
  }
  const Step& step = steps[last];
  if (step.limit == 0) return false;
  const NodeMatcher match(step, query_context.doc());
  Scratch scratch;
  auto from = [&](NodeId c) -> bool {
    if (!step.gathered) {
      return collect(
          query_context, c, step.axis, match, step.limit, scratch.walk,
          [&](NodeId id) {
            return (!step.stream || passes(query_context, step, id)) &&
                   visit(id);
          });
    }
    NodeSet& candidates = scratch.candidates;
    candidates.clear();
    collect(query_context, c, step.axis, match, step.limit, scratch.walk,
            [&](NodeId id) {
              if (!step.stream || passes(query_context, step, id)) {
                candidates.push_back(id);
              }
              return false;
            });
    for (const ExprPtr& predicate : step.predicates) {
      filter(query_context, *predicate, candidates);
    }
    for (NodeId id : candidates) {
      if (visit(id)) return true;
    }
    return false;
  };
  std::vector<NodeId> outer_walk;
  for (NodeId c : input) {
    if (from(c)) return true;
    if (folded && any_descendant(query_context.doc(), c, outer_walk, from)) {
      return true;
    }
  }
  return false;
}

// exists_along_closed_axis for the descendant axes: a pre-order walk below
// `node` that skips the subtree of a node known absent. When a node decides,
// its open ancestors below `node`, whose descendants include it, share the
// answer. Returns kPresent or kAbsent.
std::uint8_t exists_below(QueryContext& context, NodeId node, const Step& step,
                          const NodeMatcher& match, std::uint8_t* known) {
  const Node* nodes = context.doc().nodes;
  std::vector<NodeId> open;
  auto past = [&](NodeId id) {
    return known[id] == kAbsent ? WalkNext::SkipChildren : WalkNext::Children;
  };
  NodeId deciding_parent = node;
  const bool found =
      walk_descendants(nodes, node, open, [&](NodeId id, NodeId parent) {
        context.tick();
        deciding_parent = parent;
        if (known[id] == kPresent) return WalkNext::Stop;
        if (!match(nodes[id]) || !passes(context, step, id)) return past(id);
        if (step.axis == Axis::DescendantOrSelf) known[id] = kPresent;
        return WalkNext::Stop;
      });
  if (found) {
    // `open` starts with `node` itself; the deciding node's parent is the
    // last open ancestor.
    for (std::size_t i = 1; i < open.size(); ++i) known[open[i]] = kPresent;
    if (deciding_parent != node) known[deciding_parent] = kPresent;
    return kPresent;
  }
  // Every node passed lies below `node`, so its descendants do too.
  walk_descendants(nodes, node, open, [&](NodeId id, NodeId) {
    const WalkNext next = past(id);
    known[id] = kAbsent;
    return next;
  });
  return kAbsent;
}

// exists_along_closed_axis for the chain axes (following siblings,
// ancestors): a walk that stops at the first node whose own answer is known,
// since the rest of the chain is that node's axis. The nodes passed before
// the deciding one share its answer. Returns kPresent or kAbsent.
std::uint8_t exists_along_chain(QueryContext& context, NodeId node,
                                const Step& step, const NodeMatcher& match,
                                std::uint8_t* known) {
  const Node* nodes = context.doc().nodes;
  const bool ancestors =
      step.axis == Axis::Ancestor || step.axis == Axis::AncestorOrSelf;
  auto next = [&](NodeId id) -> NodeId {
    if (!ancestors) return nodes[id].next_sibling;
    if (id == kDocumentNode) return kNoNode;
    return context.parent(id);
  };
  const NodeId first = next(node);
  std::uint8_t answer = kAbsent;
  NodeId cur = first;
  for (; cur != kNoNode; cur = next(cur)) {
    context.tick();
    if (match(nodes[cur]) && passes(context, step, cur)) {
      if (step.axis == Axis::AncestorOrSelf) known[cur] = kPresent;
      answer = kPresent;
      break;
    }
    if (known[cur] != kUnknown) {
      answer = known[cur];
      break;
    }
  }
  for (NodeId id = first; id != cur; id = next(id)) known[id] = answer;
  return answer;
}

}  // namespace

const Step* closed_axis_step(const CompiledQuery& query) {
  if (query.is_union || query.branches.size() != 1) return nullptr;
  const LocationPath& path = query.branches.front();
  if (path.absolute || path.steps.size() != 1) return nullptr;
  const Step& step = path.steps.front();
  if (step.gathered || step.limit != kNoLimit) return nullptr;
  switch (step.axis) {
    case Axis::Descendant:
    case Axis::DescendantOrSelf:
    case Axis::Ancestor:
    case Axis::AncestorOrSelf:
    case Axis::FollowingSibling:
      return &step;
    default:
      return nullptr;
  }
}

bool exists_along_closed_axis(QueryContext& query_context, NodeId node,
                              const Step& step, std::uint8_t* known) {
  if (known[node] != kUnknown) return known[node] == kPresent;
  const NodeMatcher match(step, query_context.doc());
  std::uint8_t answer = kAbsent;
  if (step.axis == Axis::DescendantOrSelf ||
      step.axis == Axis::AncestorOrSelf) {
    query_context.tick();
    if (match(query_context.doc().nodes[node]) &&
        passes(query_context, step, node)) {
      answer = kPresent;
    }
  }
  if (answer != kPresent) {
    answer =
        step.axis == Axis::Descendant || step.axis == Axis::DescendantOrSelf
            ? exists_below(query_context, node, step, match, known)
            : exists_along_chain(query_context, node, step, match, known);
  }
  known[node] = answer;
  return answer == kPresent;
}

bool any_nested_node(QueryContext& query_context, NodeId node,
                     const CompiledQuery& query, NodeVisitor visit) {
  const std::span<const NodeId> context(&node, 1);
  for (const LocationPath& path : query.branches) {
    if (any_path_node(query_context, path.absolute ? kDocumentContext : context,
                      path.steps, visit)) {
      return true;
    }
  }
  return false;
}

NodeSet evaluate_nested(QueryContext& query_context,
                        std::span<const NodeId> context,
                        const CompiledQuery& query) {
  if (!query.is_union) {
    const LocationPath& path = query.branches.front();
    return run_path(query_context, path.absolute ? kDocumentContext : context,
                    path);
  }
  NodeSet merged;
  for (const LocationPath& path : query.branches) {
    const NodeSet nodes = run_path(
        query_context, path.absolute ? kDocumentContext : context, path);
    merged.insert(merged.end(), nodes.begin(), nodes.end());
  }
  std::sort(merged.begin(), merged.end());
  merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
  return merged;
}

NodeSet evaluate_query(const Document& doc, const NodeSet& context,
                       std::string_view query) {
  QueryContext query_context(doc);
  return evaluate_query(query_context, context, query);
}

NodeSet evaluate_query(QueryContext& query_context, const NodeSet& context,
                       std::string_view query) {
  const CompiledQuery compiled = compile_query(query);
  return evaluate_compiled(query_context, context, compiled);
}

NodeSet evaluate_compiled(const Document& doc, std::span<const NodeId> context,
                          const CompiledQuery& query) {
  QueryContext query_context(doc);
  return evaluate_nested(query_context, context, query);
}

NodeSet evaluate_compiled(QueryContext& query_context,
                          std::span<const NodeId> context,
                          const CompiledQuery& query) {
  query_context.start_query();
  return evaluate_nested(query_context, context, query);
}

XPathValue evaluate_value(const Document& doc, NodeId context,
                          const XPathPredExpr& expr) {
  QueryContext query_context(doc);
  return evaluate_value(query_context, context, expr);
}

XPathValue evaluate_value(QueryContext& query_context, NodeId context,
                          const XPathPredExpr& expr) {
  query_context.start_query();
  return evaluate_expr(query_context, expr, context, /*position=*/1,
                       /*last=*/1);
}

NodeSet evaluate_path(const Document& doc, const NodeSet& context,
                      const LocationPath& path) {
  QueryContext query_context(doc);
  return run_path(query_context, context, path);
}

NodeSet evaluate_path(QueryContext& query_context,
                      std::span<const NodeId> context,
                      const LocationPath& path) {
  query_context.start_query();
  return run_path(query_context, context, path);
}

}  // namespace morvaxel::xpath
