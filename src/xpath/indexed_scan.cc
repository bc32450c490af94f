// Sixteen tags are compared at a time, most windows holding one candidate
// or none; a candidate's record is read only to confirm it, and its parent
// comes from the parent table, which holds the same parent as a scan of the
// records finds. Kept apart from the engine, whose hot loops were measured
// slower (by a seventh, on descendant::price[. > 90]) with it inlined there.
#include "xpath/indexed_scan.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/derived_tables.h"

namespace morvaxel::xpath {
namespace {

// Records passed over between two ticks of work.
constexpr NodeId kTickRecords = 4096;

}  // namespace

IndexedScan indexed_descendants(QueryContext& query_context, NodeId c,
                                const NodeMatcher& match, NodeSet& out,
                                std::vector<NodeId>* parents) {
  const std::uint8_t tag = match.element_tag();
  if (tag == 0) return IndexedScan::NotRun;
  const Document& doc = query_context.doc();
  const NodeId end = subtree_end(doc, c);
  if (end == kNoNode || !element_tags_pay(doc, end - c)) {
    return IndexedScan::NotRun;
  }
  const Node* nodes = doc.nodes;
  const std::uint8_t* tags = element_tag_table(doc);
  const NodeId* parent_of = parent_table(doc);
  if (parents != nullptr) parents->clear();
  NodeId last_parent = kNoNode;
  const auto candidate = [&](NodeId id) {
    if (!match.admits_by_record(nodes[id])) return true;
    const NodeId parent = parent_of[id];
    if (parent < last_parent) return false;
    out.push_back(id);
    if (parents != nullptr) parents->push_back(parent);
    last_parent = parent;
    return true;
  };
  for (NodeId from = c + 1; from < end;) {
    const NodeId to = end - from > kTickRecords ? from + kTickRecords : end;
    query_context.tick(to - from);
    NodeId id = from;
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi8(static_cast<char>(tag));
    const __m128i none = _mm_setzero_si128();  // no tag recorded
    for (; to - id >= 16; id += 16) {
      const __m128i t =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(tags + id));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_cmpeq_epi8(t, want), _mm_cmpeq_epi8(t, none))));
      for (; mask != 0; mask &= mask - 1) {
        if (!candidate(id + static_cast<NodeId>(__builtin_ctz(mask)))) {
          return IndexedScan::OutOfOrder;
        }
      }
    }
#endif
    for (; id < to; ++id) {
      const std::uint8_t t = tags[id];
      if ((t == tag || t == 0) && !candidate(id)) {
        return IndexedScan::OutOfOrder;
      }
    }
    from = to;
  }
  return IndexedScan::InOrder;
}

}  // namespace morvaxel::xpath
