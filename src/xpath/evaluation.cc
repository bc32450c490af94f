// The per-evaluation state. Kept nodes are indexed by the slot the compiler
// gave their path, each behind its own pointer so that a reference handed out
// stays valid while later slots are filled in.
#include "xpath/evaluation.h"

#include <cstdlib>
#include <new>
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

std::uint8_t* QueryContext::existence(const XPathPredExpr& path) {
  for (const auto& [known_path, answers] : known_) {
    if (known_path == &path) return answers.get();
  }
  std::unique_ptr<std::uint8_t[], FreeBytes> answers(static_cast<std::uint8_t*>(
      std::calloc(doc_.node_count == 0 ? 1 : doc_.node_count, 1)));
  if (answers == nullptr) throw std::bad_alloc();
  known_.emplace_back(&path, std::move(answers));
  return known_.back().second.get();
}

}  // namespace morvaxel::xpath
