// The parsed document: a flat table of fixed-size node records addressed by
// 32-bit NodeId, a pointer to the source text from which names, attribute
// values and text runs are read in place, and an owned buffer for values that
// are not in the source: values whose references were decoded, and documents
// built by hand. The parser is the only writer; afterwards the document is
// read-only and may be read from any number of threads.
#ifndef MORVAXEL_CORE_DOCUMENT_H_
#define MORVAXEL_CORE_DOCUMENT_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvaxel {

using NodeId = std::uint32_t;

// The all-zero record that stands for "no node"; every link uses it for none.
inline constexpr NodeId kNoNode = 0;
// The document node; its first_child starts the chain of top-level nodes.
inline constexpr NodeId kDocumentNode = 1;

enum class NodeKind : std::uint8_t {
  Document = 0,
  Element = 1,
  Text = 2,
  Comment = 3,
  CData = 4,
  ProcessingInstruction = 5,
  Attribute = 6,
};

// Node::flags bit: the value lies in the document's text buffer rather than in
// the source text (a value whose references were decoded).
inline constexpr std::uint8_t kValueInTextBuffer = 1;

// Text and CDATA nodes both hold character data: a CDATA section is text
// whose markup characters were written literally, so everything that reads a
// text node's value reads a CDATA node's the same way.
constexpr bool is_character_data(NodeKind kind) {
  return kind == NodeKind::Text || kind == NodeKind::CData;
}

// Whether a node's string-value is its own value: character data and
// attributes. Every other node's string-value is the text below it.
constexpr bool has_own_value(NodeKind kind) {
  return is_character_data(kind) || kind == NodeKind::Attribute;
}

// Node::flags bits 1 to 7 hold a tag of the node's name (name_tag), so that a
// name test can turn down almost every other name without reading the name
// itself from the source, which is far from the node table in memory. Tag 0
// means "not recorded" (nodes built by hand) and must pass every test.
inline constexpr int kNameTagShift = 1;

// A 7-bit summary of a name, 1 to 127 (0 for an empty name), from its first
// and last bytes and its length: equal names have equal tags. The parser
// tags every element and attribute, so the mix is kept to a few operations
// without a multiply or a branch (measured: a multiply-and-fold mix made
// markup-dense parses 3% slower).
constexpr std::uint8_t name_tag(const char* name, std::size_t length) {
  if (length == 0) return 0;
  const unsigned first = static_cast<unsigned char>(name[0]);
  const unsigned last = static_cast<unsigned char>(name[length - 1]);
  const unsigned h =
      (first ^ (last << 3) ^ static_cast<unsigned>(length)) & 0x7Fu;
  return static_cast<std::uint8_t>(h + (h == 0));
}

// value_length that means "the real length is kept in the document's side
// table". Values of 0xFFFF bytes or more are rare, so the record stays 32
// bytes and no value is ever cut short.
inline constexpr std::uint16_t kLongValue = 0xFFFF;

// Tables derived from a document on request (core/derived_tables.h).
struct DerivedTables;

// One node. Links are NodeIds (0 for none), so the table can be grown with
// realloc without fixing anything up. There is no parent link.
struct Node {
  // First byte of the name in the source, not NUL-terminated; null for
  // nodes without a name (text, CDATA, the document node).
  const char* name;
  std::uint32_t name_length;  // bytes; 0 for nodes without a name
  NodeId first_child;
  NodeId next_sibling;     // for an attribute: the element's next attribute
  NodeId first_attribute;  // elements only
  std::uint32_t
      value_offset;  // text buffer (kValueInTextBuffer) or source offset
  std::uint16_t value_length;  // kLongValue: see Document::long_values
  NodeKind kind;
  std::uint8_t flags;
};
static_assert(sizeof(Node) == 32, "the node record must stay 32 bytes");

// The name tag kept in n.flags; 0 when none was recorded.
inline std::uint8_t node_name_tag(const Node& n) {
  return static_cast<std::uint8_t>(n.flags >> kNameTagShift);
}

// Whether n's name may be `name`, whose tag is `tag`: false means it is
// certainly not; true calls for a comparison of the bytes.
inline bool name_tag_admits(const Node& n, std::uint8_t tag) {
  const std::uint8_t own = node_name_tag(n);
  return own == 0 || own == tag;
}

// A value's full length, for a node whose value_length is kLongValue.
struct LongValue {
  NodeId id;
  std::size_t length;
};

// Characters of values that do not lie in the source text: one block, grown
// with realloc only when appended to past its capacity.
class TextBuffer {
 public:
  TextBuffer() = default;
  ~TextBuffer() { release(); }
  TextBuffer(TextBuffer&& other) noexcept { *this = std::move(other); }
  TextBuffer& operator=(TextBuffer&& other) noexcept;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  const char* data() const { return data_; }
  const char* begin() const { return data_; }
  const char* end() const { return data_ + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }

  // Makes room for `bytes` in all; returns false (and keeps the buffer as it
  // was) when the allocator refuses. Never throws.
  bool try_reserve(std::size_t bytes);
  // Appends data[0..length); throws std::bad_alloc when it cannot grow.
  void append(const char* data, std::size_t length) {
    if (length == 0) return;
    if (length > capacity_ - size_) grow(length);
    std::memcpy(data_ + size_, data, length);
    size_ += length;
  }
  // Replaces the contents with the characters of [first, last); throws
  // std::bad_alloc when it cannot grow.
  template <class It>
  void assign(It first, It last) {
    std::size_t length = static_cast<std::size_t>(std::distance(first, last));
    size_ = 0;
    if (length == 0) return;
    if (!try_reserve(length)) throw std::bad_alloc();
    std::copy(first, last, data_);
    size_ = length;
  }
  // Frees the block; the buffer is empty afterwards.
  void release();

 private:
  void grow(std::size_t length);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class Document {
 public:
  Document() = default;
  ~Document();
  Document(Document&& other) noexcept;
  Document& operator=(Document&& other) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The node's value: a text or CDATA node's characters, an attribute's value
  // (without quotes), the whole of it however long. Empty for elements and the
  // document node.
  std::string_view value_view(const Node& n) const;
  std::string_view value_view(NodeId id) const { return value_view(nodes[id]); }

  // Number of Element records in the table, at every depth.
  std::size_t element_count() const;

  const Node& node(NodeId id) const { return nodes[id]; }
  std::string_view name_view(NodeId id) const {
    return {nodes[id].name, nodes[id].name_length};
  }

  Node* nodes =
      nullptr;  // from allocate_block (core/block.h); node_capacity records
  std::size_t node_count = 0;
  std::size_t node_capacity = 0;
  TextBuffer text;               // values flagged kValueInTextBuffer
  const char* source = nullptr;  // not owned
  std::size_t source_size = 0;   // bytes at `source`
  NodeId root = kNoNode;         // first top-level element, 0 if none
  // Entity and character references in text and attribute values were
  // decoded, so every '&' in a value is a character of its own (the writer
  // must escape each); otherwise values hold references as written.
  bool references_decoded = false;
  // Full lengths of values of kLongValue bytes or more, ascending by id.
  std::vector<LongValue> long_values;
  // Made on first request by derived_tables(); owned, freed with the table.
  mutable std::atomic<DerivedTables*> derived{nullptr};

 private:
  std::size_t long_length(NodeId id) const;
  void release();
};

// The attribute of element `element` named `name` (the first, should there
// be several), or kNoNode.
inline NodeId find_attribute(const Document& doc, NodeId element,
                             std::string_view name) {
  const std::uint8_t tag = name_tag(name.data(), name.size());
  for (NodeId a = doc.nodes[element].first_attribute; a != kNoNode;
       a = doc.nodes[a].next_sibling) {
    if (name_tag_admits(doc.nodes[a], tag) && doc.name_view(a) == name) {
      return a;
    }
  }
  return kNoNode;
}

// Where the subtree of node `c` ends in the table, when that is known
// without a walk; kNoNode otherwise. A parser writes records in document
// order, each element followed by its attributes and then by its
// descendants, and leaves none unlinked, so a subtree is the run of records
// from its top up to its next sibling, or, for the document node and for a
// top-level node with nothing after it, to the end of the table.
inline NodeId subtree_end(const Document& doc, NodeId c) {
  if (c == kNoNode) return kNoNode;
  if (c == kDocumentNode) return static_cast<NodeId>(doc.node_count);
  if (const NodeId next = doc.nodes[c].next_sibling; next != kNoNode) {
    return next;
  }
  if (c == doc.root) return static_cast<NodeId>(doc.node_count);
  return kNoNode;
}

// What a visitor of walk_descendants asks for next.
enum class WalkNext : std::uint8_t {
  Children,      // go on, into this node's children first
  SkipChildren,  // go on, past this node's subtree
  Stop,          // end the walk
};

// Asks for the cache line `bytes` past `p`. The address may lie past the
// end of the table or text that `p` is in, which a prefetch may touch but a
// pointer may not, so it is computed in integers.
template <bool kWrite = false>
inline void prefetch_ahead(const void* p, std::uintptr_t bytes) {
  __builtin_prefetch(reinterpret_cast<const void*>(
                         reinterpret_cast<std::uintptr_t>(p) + bytes),
                     kWrite ? 1 : 0);
}

// How far ahead of the node it visits walk_descendants asks for records.
inline constexpr std::uintptr_t kWalkPrefetchBytes = 512;
// How far ahead of the record it reads scan_descendants asks for records.
inline constexpr std::uintptr_t kScanPrefetchBytes = 1024;

// Calls visit(id, parent) for the nodes below `top` through child links, in
// pre-order, as each call's WalkNext asks; returns whether a call stopped
// the walk. `parent` is the node whose child chain holds `id` (`top` itself
// for its children). Instead of a stack of pending siblings it keeps only
// the chain of open ancestors: when a call stops the walk, `ancestors` holds
// `top` and the open nodes below it down to `parent`'s parent.
template <typename Visit>
bool walk_descendants(const Node* nodes, NodeId top,
                      std::vector<NodeId>& ancestors, Visit&& visit) {
  ancestors.clear();
  NodeId parent = top;
  NodeId cur = nodes[top].first_child;
  while (cur != kNoNode) {
    // A parser lays nodes out in document order, so the walk's next nodes
    // usually lie just after this one: asking for them now keeps the walk,
    // which learns each next id only from the record before, from waiting
    // on memory at every node.
    prefetch_ahead(nodes + cur, kWalkPrefetchBytes);
    const WalkNext next = visit(cur, parent);
    if (next == WalkNext::Stop) return true;
    const Node& n = nodes[cur];
    if (next == WalkNext::Children && n.first_child != kNoNode) {
      ancestors.push_back(parent);
      parent = cur;
      cur = n.first_child;
      continue;
    }
    cur = n.next_sibling;
    while (cur == kNoNode && !ancestors.empty()) {
      cur = nodes[parent].next_sibling;
      parent = ancestors.back();
      ancestors.pop_back();
    }
  }
  return false;
}

// walk_descendants without skipping, for a subtree that ends at record
// `end`: the same calls in the same order, since pre-order is table order,
// made by reading the run of records front to back (attribute records, in
// no child chain, passed over) instead of chasing links, each of which
// waits for the record before it. Each open node's end is its next sibling
// or, without one, its parent's end, so the parent of each record is the
// innermost open node that has not ended. `open` keeps (parent, end) pairs.
template <typename Visit>
bool scan_descendants(const Node* nodes, NodeId top, NodeId end,
                      std::vector<NodeId>& open, Visit&& visit) {
  open.clear();
  NodeId parent = top;
  NodeId parent_end = end;
  for (NodeId id = top + 1; id < end; ++id) {
    // The hardware's own prefetch of a forward run was measured to fall
    // behind this; the scan, quicker per record than the walk, asks further
    // ahead.
    prefetch_ahead(nodes + id, kScanPrefetchBytes);
    const Node& n = nodes[id];
    if (n.kind == NodeKind::Attribute) continue;
    while (id >= parent_end) {
      parent_end = open.back();
      open.pop_back();
      parent = open.back();
      open.pop_back();
    }
    if (visit(id, parent)) return true;
    if (n.first_child != kNoNode) {
      open.push_back(parent);
      open.push_back(parent_end);
      parent = id;
      if (n.next_sibling != kNoNode) parent_end = n.next_sibling;
    }
  }
  return false;
}

// Calls visit(id, parent) for the nodes below `top` in pre-order until
// visit returns true; returns whether it did (walk_descendants without
// skipping). `parent` is the node whose child chain holds `id`.
template <typename Visit>
bool any_descendant_with_parent(const Document& doc, NodeId top,
                                std::vector<NodeId>& scratch, Visit&& visit) {
  if (const NodeId end = subtree_end(doc, top); end != kNoNode) {
    return scan_descendants(doc.nodes, top, end, scratch, visit);
  }
  return walk_descendants(
      doc.nodes, top, scratch, [&visit](NodeId id, NodeId parent) {
        return visit(id, parent) ? WalkNext::Stop : WalkNext::Children;
      });
}

// Calls visit(id) for the nodes below `top` in pre-order until visit
// returns true; returns whether it did.
template <typename Visit>
bool any_descendant(const Document& doc, NodeId top,
                    std::vector<NodeId>& scratch, Visit&& visit) {
  return any_descendant_with_parent(
      doc, top, scratch, [&visit](NodeId id, NodeId) { return visit(id); });
}

// Calls visit(id) for every node below `top` in pre-order (any_descendant
// without a stop).
template <typename Visit>
void for_each_descendant(const Document& doc, NodeId top,
                         std::vector<NodeId>& scratch, Visit&& visit) {
  any_descendant(doc, top, scratch, [&visit](NodeId id) {
    visit(id);
    return false;
  });
}

// Calls visit(piece) for the pieces of text that node_text (below) would
// give for `id`, in order, until visit returns true; returns whether it did.
// Nothing is joined: each piece is read in place, so a function that needs
// only part of an element's text, or only to scan it, copies none of it.
template <typename Visit>
bool any_text_piece(const Document& doc, NodeId id,
                    std::vector<NodeId>& ancestors, Visit&& visit) {
  const Node* nodes = doc.nodes;
  if (has_own_value(nodes[id].kind)) return visit(doc.value_view(id));
  return any_descendant(doc, id, ancestors, [&](NodeId c) {
    return is_character_data(nodes[c].kind) && visit(doc.value_view(c));
  });
}

// The XPath string-value of a node: a text or CDATA node's value; for any
// other node the values of all text and CDATA nodes below it, joined in
// document order (empty for an attribute, which has no children). Iterative,
// so depth costs no stack.
std::string string_value(const Document& doc, NodeId id);

// Appends string_value(doc, id) to out.
void append_string_value(const Document& doc, NodeId id, std::string& out);

// The text of a node as queries and Element.text read it: the value of a
// text or attribute node, the string-value of any other node. Read in place
// when it lies in one piece (a value, or a node whose only child is a text
// node, the usual leaf element); otherwise joined into `storage`, which the
// view then points into. Valid while the document and `storage` are
// unchanged. Never fails.
std::string_view node_text(const Document& doc, NodeId id,
                           std::string& storage);

}  // namespace morvaxel

#endif  // MORVAXEL_CORE_DOCUMENT_H_
