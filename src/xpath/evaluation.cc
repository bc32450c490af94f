// The per-evaluation state. The parent table is one pass over the node
// table, filled in only when an axis first needs a parent. Kept nodes are
// indexed by the slot the compiler gave their path, each behind its own
// pointer so that a reference handed out stays valid while later slots are
// filled in.
#include "xpath/evaluation.h"

#include <utility>

namespace morvaxel::xpath {
namespace {

constexpr NodeId kDocumentNodeArray[1] = {kDocumentNode};

}  // namespace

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

const NodeSet& QueryContext::context_free_nodes(const XPathPredExpr& path) {
  const std::size_t slot = path.context_free_slot;
  if (slot < kept_.size() && kept_[slot] != nullptr) return *kept_[slot];
  auto nodes = std::make_unique<NodeSet>(
      evaluate_nested(*this, kDocumentNodeArray, path_query(path)));
  if (slot >= kept_.size()) kept_.resize(slot + 1);
  kept_[slot] = std::move(nodes);
  return *kept_[slot];
}

}  // namespace morvaxel::xpath
