// The per-evaluation state. Kept nodes are indexed by the slot the compiler
// gave their path, each behind its own pointer so that a reference handed out
// stays valid while later slots are filled in.
#include "xpath/evaluation.h"

#include <utility>

namespace morvaxel::xpath {
namespace {

constexpr NodeId kDocumentNodeArray[1] = {kDocumentNode};

}  // namespace

const NodeSet& QueryContext::context_free_nodes(const XPathPredExpr& path) {
  const std::size_t slot = path.context_free_slot;
  if (slot < kept_.size() && kept_[slot] != nullptr) return *kept_[slot];
  auto nodes = std::make_unique<NodeSet>(
      evaluate_nested(*this, kDocumentNodeArray, path_query(path)));
  if (slot >= kept_.size()) kept_.resize(slot + 1);
  kept_[slot] = std::move(nodes);
  return *kept_[slot];
}

const bool* QueryContext::known_existence(const XPathPredExpr& path,
                                          NodeId node) const {
  for (const auto& [known_path, answers] : known_) {
    if (known_path != &path) continue;
    const auto it = answers.find(node);
    return it == answers.end() ? nullptr : &it->second;
  }
  return nullptr;
}

void QueryContext::record_existence(const XPathPredExpr& path, NodeId node,
                                    bool exists) {
  for (auto& [known_path, answers] : known_) {
    if (known_path == &path) {
      answers.emplace(node, exists);
      return;
    }
  }
  known_.emplace_back(&path, std::unordered_map<NodeId, bool>{{node, exists}});
}

}  // namespace morvaxel::xpath
