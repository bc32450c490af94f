// Document storage: ownership of the node table, value access (including the
// side table of long values) and the iterative string-value walk.
#include "core/document.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

#include "core/block.h"
#include "core/derived_tables.h"

namespace morvaxel {

// The self-check matters because release() would otherwise free the very block about to be taken
// over. The source ends up null and empty, so its destructor has nothing to free.
TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
  if (this == &other) return *this;
  release();
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  return *this;
}

void TextBuffer::release() {
  release_block(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

// Members change only once the allocator has succeeded, so a refusal leaves the old block, size
// and capacity usable.
bool TextBuffer::try_reserve(std::size_t bytes) {
  if (bytes <= capacity_) return true;
  void* grown =
      data_ == nullptr ? allocate_block(bytes) : resize_block(data_, bytes);
  if (grown == nullptr) return false;
  data_ = static_cast<char*>(grown);
  capacity_ = bytes;
  return true;
}

// Doubling keeps repeated appends from resizing each time. With capacity 100, size 90 and 20 more
// bytes, it asks for 200, then for the bare 110 if 200 is refused. A sum that wraps around is
// caught first.
void TextBuffer::grow(std::size_t length) {
  std::size_t want = size_ + length;
  if (want < size_) throw std::bad_alloc();
  std::size_t doubled = capacity_ * 2;
  if (!try_reserve(std::max(want, doubled)) && !try_reserve(want)) {
    throw std::bad_alloc();
  }
}

Document::~Document() { release(); }

// Default member initializers run first, so the release() inside the assignment finds only null
// pointers.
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
  references_decoded = std::exchange(other.references_decoded, false);
  long_values = std::move(other.long_values);
  other.long_values.clear();
  derived.store(other.derived.exchange(nullptr, std::memory_order_acq_rel),
                std::memory_order_release);
  return *this;
}

// Leaves source and root alone: the destructor has no more use for them and move assignment
// overwrites them.
void Document::release() {
  release_block(nodes);
  nodes = nullptr;
  node_count = node_capacity = 0;
  text.release();
  // Swapping with an empty temporary frees the storage, which clear() would keep.
  std::vector<LongValue>().swap(long_values);
  delete derived.exchange(nullptr, std::memory_order_acq_rel);
}

// Binary search, so long_values must stay sorted by id. An id without an entry gets 65535, the
// marker read as a plain length.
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
    // The id comes from the record's address, so `n` must be a reference into this table, never a
    // copy.
    length = long_length(static_cast<NodeId>(&n - nodes));
  }
  // Without a source, even unflagged values are read from the text buffer.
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

// An attribute appends nothing here, whereas node_text returns its value.
void append_string_value(const Document& doc, NodeId id, std::string& out) {
  const Node* nodes = doc.nodes;
  if (is_character_data(nodes[id].kind)) {
    out.append(doc.value_view(nodes[id]));
    return;
  }
  if (nodes[id].kind == NodeKind::Attribute) return;
  std::vector<NodeId> ancestors;
  for_each_descendant(doc, id, ancestors, [&](NodeId c) {
    if (is_character_data(nodes[c].kind)) {
      out.append(doc.value_view(nodes[c]));
    }
  });
}

std::string_view node_text(const Document& doc, NodeId id,
                           std::string& storage) {
  const Node* nodes = doc.nodes;
  const Node& n = nodes[id];
  if (has_own_value(n.kind)) return doc.value_view(n);
  if (n.first_child == kNoNode) return {};
  const Node& first = nodes[n.first_child];
  if (is_character_data(first.kind) && first.next_sibling == kNoNode) {
    // For `<a>x</a>` this views "x" in place and leaves `storage` untouched; `<a>x<b>y</b></a>`
    // goes on to be joined as "xy".
    return doc.value_view(first);
  }
  storage.clear();
  append_string_value(doc, id, storage);
  return storage;
}

std::string string_value(const Document& doc, NodeId id) {
  std::string out;
  append_string_value(doc, id, out);
  return out;
}

}  // namespace morvaxel
