// Document storage: ownership of the node table, value access (including the
// side table of long values) and the iterative string-value walk.
#include "core/document.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include "core/block.h"

namespace morvaxel {

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
  if (this == &other) return *this;
  release();
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  return *this;
}

void TextBuffer::release() {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

bool TextBuffer::try_reserve(std::size_t bytes) {
  if (bytes <= capacity_) return true;
  void* grown =
      data_ == nullptr ? allocate_block(bytes) : resize_block(data_, bytes);
  if (grown == nullptr) return false;
  data_ = static_cast<char*>(grown);
  capacity_ = bytes;
  return true;
}

void TextBuffer::grow(std::size_t length) {
  std::size_t want = size_ + length;
  if (want < size_) throw std::bad_alloc();
  std::size_t doubled = capacity_ * 2;
  if (!try_reserve(std::max(want, doubled)) && !try_reserve(want)) {
    throw std::bad_alloc();
  }
}

Document::~Document() { release(); }

Document::Document(Document&& other) noexcept { *this = std::move(other); }

Document& Document::operator=(Document&& other) noexcept {
  if (this == &other) return *this;
  release();
  nodes = std::exchange(other.nodes, nullptr);
  node_count = std::exchange(other.node_count, 0);
  node_capacity = std::exchange(other.node_capacity, 0);
  text = std::move(other.text);
  source = std::exchange(other.source, nullptr);
  source_size = std::exchange(other.source_size, 0);
  root = std::exchange(other.root, kNoNode);
  long_values = std::move(other.long_values);
  other.long_values.clear();
  return *this;
}

void Document::release() {
  std::free(nodes);
  nodes = nullptr;
  node_count = node_capacity = 0;
  text.release();
  std::vector<LongValue>().swap(long_values);
}

std::size_t Document::long_length(NodeId id) const {
  auto it = std::lower_bound(
      long_values.begin(), long_values.end(), id,
      [](const LongValue& v, NodeId key) { return v.id < key; });
  return (it != long_values.end() && it->id == id) ? it->length : kLongValue;
}

std::string_view Document::value_view(const Node& n) const {
  if (n.value_length == 0) return {};
  std::size_t length = n.value_length;
  if (length == kLongValue) {
    length = long_length(static_cast<NodeId>(&n - nodes));
  }
  if (!(n.flags & kValueInTextBuffer) && source != nullptr) {
    return {source + n.value_offset, length};
  }
  return {text.data() + n.value_offset, length};
}

std::size_t Document::element_count() const {
  std::size_t count = 0;
  for (std::size_t i = 0; i < node_count; ++i) {
    count += nodes[i].kind == NodeKind::Element;
  }
  return count;
}

void append_string_value(const Document& doc, NodeId id, std::string& out) {
  const Node* nodes = doc.nodes;
  if (nodes[id].kind == NodeKind::Text) {
    out.append(doc.value_view(nodes[id]));
    return;
  }
  if (nodes[id].kind == NodeKind::Attribute) return;
  // Depth-first walk in document order without a stack of pending siblings:
  // descend through first_child, and on the way back up resume at the next
  // sibling of the nearest ancestor that has one. A small explicit stack of
  // the ancestors visited stands in for the missing parent links.
  std::vector<NodeId> ancestors;
  NodeId cur = nodes[id].first_child;
  while (cur != kNoNode) {
    const Node& n = nodes[cur];
    if (n.kind == NodeKind::Text) {
      out.append(doc.value_view(n));
    } else if (n.kind == NodeKind::Element && n.first_child != kNoNode) {
      ancestors.push_back(cur);
      cur = n.first_child;
      continue;
    }
    cur = n.next_sibling;
    while (cur == kNoNode && !ancestors.empty()) {
      cur = nodes[ancestors.back()].next_sibling;
      ancestors.pop_back();
    }
  }
}

std::string string_value(const Document& doc, NodeId id) {
  std::string out;
  append_string_value(doc, id, out);
  return out;
}

}  // namespace morvaxel
