// One forward pass over the input with a fixed 256-entry open-element stack.
// Bulk scanning finds each '<' (one SSE2 compare covers the short gaps of
// markup-dense input, memchr the long text runs); a 256-entry class table
// decides name bytes; input and records are prefetched a page ahead (after a
// long text run, line by line). The only allocation is the node table, sized
// once from the input (see Parser::run) so that a parse never copies it to
// grow; the text buffer is used only when references are decoded, and only
// by values that hold an '&'.
//
// Where markup is dense, a parse goes as fast as its chain of positions,
// each found by a search from the one before. The likeliest next position
// (a '<' right where text would start, an end tag's '>' just past the
// innermost element's name) is tried first: a right guess costs a predicted
// branch instead of a search on that chain (measured: records parsed 25%
// faster, deep 19%, text 10%).
#include "core/xml_parser.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/block.h"
#include "core/references.h"

namespace morvaxel {
namespace {

#if defined(__SSE2__)
// Bit k set where p[k] == c, for the 16 bytes at p (all readable).
inline unsigned byte_mask16(const char* p, char c) {
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(c))));
}
#endif

// Position of the first `c` in [p, end), or end. Most gaps between markup
// bytes are shorter than 16 bytes, where one vector compare beats the call
// to memchr; longer runs go to memchr, which is wider still.
inline const char* find_byte(const char* p, const char* end, char c) {
#if defined(__SSE2__)
  // One compare, written as a loop of one: GCC then lays the hit out as the
  // straight path and keeps more of the parser's state in registers than
  // for the same test written as an `if` (measured: records and attrs
  // parsed 4-6% faster, the other shapes 1-3%; more rounds of the loop, or
  // marking the hit likely, did not do it).
  for (int once = 0; once < 1 && end - p >= 16; ++once) {
    const unsigned mask = byte_mask16(p, c);
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  if (p >= end) return end;
  const void* hit = std::memchr(p, c, static_cast<std::size_t>(end - p));
  return hit ? static_cast<const char*>(hit) : end;
}

enum : std::uint8_t {
  kSpace = 1,      // 0x09 0x0A 0x0D 0x20
  kNameStart = 2,  // ':' 'A'-'Z' '_' 'a'-'z' 0x80-0xFF
  kNameChar = 4,   // name start plus '-' '.' '0'-'9'
};

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  t['\t'] = t['\n'] = t['\r'] = t[' '] = kSpace;
  for (int c = 0; c < 256; ++c) {
    bool start = c == ':' || c == '_' || (c >= 'A' && c <= 'Z') ||
                 (c >= 'a' && c <= 'z') || c >= 0x80;
    bool name = start || c == '-' || c == '.' || (c >= '0' && c <= '9');
    if (start) t[c] |= kNameStart;
    if (name) t[c] |= kNameChar;
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kClass = make_classes();

inline bool is_class(char c, std::uint8_t cls) {
  return kClass[static_cast<unsigned char>(c)] & cls;
}

// How far ahead the parse asks for the input it will read and the records
// it will write. Neither is in the cache when the document was read or the
// table's block last used a while ago, and the hardware's own prefetch stops
// at each 4 KiB page of the input; asking 4 KiB ahead hides most of that
// wait (measured: a megabyte parsed after other work 15% faster, 50 MB
// documents 4-12%).
constexpr std::uintptr_t kPrefetchBytes = 4096;
constexpr std::uintptr_t kCacheLine = 64;
// Text runs this long or longer also prefetch the lines between (measured:
// the text shape's 50 MB parse about 20% faster); shorter ones, as in
// markup-dense input, are covered by the one prefetch per '<'. One run of
// this many bytes counts as one unit of work, as a node does.
constexpr std::size_t kLongRunBytes = InterruptCounter::kBytesPerUnit;

struct Level {
  NodeId parent;
  NodeId last_child;
};

class Parser {
 public:
  Parser(const char* data, std::size_t size, const ParseOptions& options)
      : data_(data),
        size_(size),
        decode_(options.decode_references),
        work_(options.interrupt) {}

  Document run();

 private:
  // Returns the position of the first `c` at or after `from`, or size_.
  std::size_t find(std::size_t from, char c) const {
    if (from >= size_) return size_;
    return static_cast<std::size_t>(find_byte(data_ + from, data_ + size_, c) -
                                    data_);
  }
  // Position of the first occurrence of `pat` at or after `from`, or size_.
  std::size_t find(std::size_t from, const char* pat, std::size_t len) const;
  std::size_t skip_space(std::size_t p) const {
    while (p < size_ && is_class(data_[p], kSpace)) ++p;
    return p;
  }
  std::size_t skip_name(std::size_t p) const {
    // Names are short and most lie well inside the input: where eight bytes
    // remain, the bound is checked once for all of them.
    while (p + 8 <= size_) {
      for (int k = 0; k < 8; ++k, ++p) {
        if (!is_class(data_[p], kNameChar)) return p;
      }
    }
    while (p < size_ && is_class(data_[p], kNameChar)) ++p;
    return p;
  }

  NodeId new_node(NodeKind kind);
  void link_child(NodeId id);
  void open(NodeId id);
  // Every text run and attribute value passes through these, so they are
  // kept inline; decoding, rare, is not.
  [[gnu::always_inline]] void set_length(NodeId id, std::size_t length);
  // Gives node `id` the value data[from..from+length), decoded when asked.
  [[gnu::always_inline]] void set_value(NodeId id, std::size_t from,
                                        std::size_t length);
  [[gnu::noinline]] void set_decoded_value(NodeId id, std::size_t from,
                                           std::size_t length);

  void add_text(std::size_t from, std::size_t to);
  // Each returns false when the parse must finish; otherwise text_start_ is
  // set to where character data resumes.
  bool start_tag(std::size_t lt);
  bool end_tag(std::size_t lt);
  bool markup_declaration(std::size_t lt);
  bool processing_instruction(std::size_t lt);
  bool skip_to_gt(std::size_t from);

  const char* data_;
  std::size_t size_;
  bool decode_;
  InterruptCounter work_;
  Document doc_;
  std::array<Level, kMaxOpenDepth + 1> stack_{};
  int depth_ = 0;
  NodeId next_ = 2;
  std::size_t text_start_ = 0;
};

std::size_t Parser::find(std::size_t from, const char* pat,
                         std::size_t len) const {
  while (from < size_) {
    std::size_t k = find(from, pat[0]);
    if (k == size_) return size_;
    if (size_ - k >= len && std::memcmp(data_ + k, pat, len) == 0) return k;
    if (size_ - k < len) return size_;
    from = k + 1;
  }
  return size_;
}

NodeId Parser::new_node(NodeKind kind) {
  if (next_ == doc_.node_capacity) {
    std::size_t capacity = doc_.node_capacity * 2;
    void* grown = resize_block(doc_.nodes, capacity * sizeof(Node));
    if (grown == nullptr) throw std::bad_alloc();
    doc_.nodes = static_cast<Node*>(grown);
    doc_.node_capacity = capacity;
  }
  NodeId id = next_++;
  prefetch_ahead</*kWrite=*/true>(doc_.nodes + id, kPrefetchBytes);
  Node& n = doc_.nodes[id];
  std::memset(&n, 0, sizeof(Node));
  n.kind = kind;
  return id;
}

void Parser::link_child(NodeId id) {
  Level& level = stack_[depth_];
  if (level.last_child == kNoNode) {
    doc_.nodes[level.parent].first_child = id;
  } else {
    doc_.nodes[level.last_child].next_sibling = id;
  }
  level.last_child = id;
}

void Parser::open(NodeId id) {
  if (depth_ >= kMaxOpenDepth) return;  // linked but not opened
  ++depth_;
  stack_[depth_] = {id, kNoNode};
}

inline void Parser::set_length(NodeId id, std::size_t length) {
  if (length >= kLongValue) {
    doc_.nodes[id].value_length = kLongValue;
    doc_.long_values.push_back({id, length});
  } else {
    doc_.nodes[id].value_length = static_cast<std::uint16_t>(length);
  }
}

inline void Parser::set_value(NodeId id, std::size_t from, std::size_t length) {
  // A raw value is read where it lies in the source, which the document's
  // owner keeps alive: no copy to write and none to hold. Decoding changes
  // only values that hold an '&'; the rest stay in place.
  if (decode_ && length != 0 && std::memchr(data_ + from, '&', length)) {
    set_decoded_value(id, from, length);
    return;
  }
  doc_.nodes[id].value_offset = static_cast<std::uint32_t>(from);
  set_length(id, length);
}

void Parser::set_decoded_value(NodeId id, std::size_t from,
                               std::size_t length) {
  const std::size_t offset = doc_.text.size();
  append_decoded({data_ + from, length}, doc_.text);
  doc_.nodes[id].flags |= kValueInTextBuffer;
  doc_.nodes[id].value_offset = static_cast<std::uint32_t>(offset);
  set_length(id, doc_.text.size() - offset);
}

void Parser::add_text(std::size_t from, std::size_t to) {
  NodeId id = new_node(NodeKind::Text);
  set_value(id, from, to - from);
  link_child(id);
}

bool Parser::skip_to_gt(std::size_t from) {
  std::size_t g = find(from, '>');
  if (g == size_) return false;
  text_start_ = g + 1;
  return true;
}

bool Parser::start_tag(std::size_t lt) {
  std::size_t p = skip_name(lt + 1);
  NodeId e = new_node(NodeKind::Element);
  doc_.nodes[e].name = data_ + lt + 1;
  doc_.nodes[e].name_length = static_cast<std::uint32_t>(p - (lt + 1));
  doc_.nodes[e].flags = static_cast<std::uint8_t>(
      name_tag(data_ + lt + 1, p - (lt + 1)) << kNameTagShift);
  link_child(e);
  if (depth_ == 0 && doc_.root == kNoNode) doc_.root = e;

  p = skip_space(p);
  NodeId prev = kNoNode;
  while (p < size_) {
    char b = data_[p];
    if (b == '/') {
      if (p + 1 >= size_) return false;  // empty element, input ends
      text_start_ = data_[p + 1] == '>' ? p + 2 : p + 1;
      return true;
    }
    if (b == '>') {
      text_start_ = p + 1;
      open(e);
      return true;
    }
    if (!is_class(b, kNameStart)) break;  // cut short: junk becomes text

    std::size_t q = skip_name(p);
    // Most attributes are written name="value", without spaces to skip:
    // testing for them here, before skip_space's loop, measured 1-2% faster
    // on attribute-dense input.
    std::size_t r = q;
    if (r < size_ && data_[r] != '=') r = skip_space(r);
    std::size_t value_start = 0, value_length = 0;  // 0, 0: no value
    if (r < size_ && data_[r] == '=') {
      ++r;
      if (r < size_ && is_class(data_[r], kSpace)) r = skip_space(r);
      if (r < size_ && (data_[r] == '"' || data_[r] == '\'')) {
        value_start = r + 1;
        std::size_t close = find(value_start, data_[r]);
        value_length = close - value_start;
        r = close == size_ ? size_ : close + 1;
      }
    }
    NodeId a = new_node(NodeKind::Attribute);
    Node& attr = doc_.nodes[a];
    attr.name = data_ + p;
    attr.name_length = static_cast<std::uint32_t>(q - p);
    attr.flags =
        static_cast<std::uint8_t>(name_tag(data_ + p, q - p) << kNameTagShift);
    set_value(a, value_start, value_length);
    if (prev == kNoNode) {
      doc_.nodes[e].first_attribute = a;
    } else {
      doc_.nodes[prev].next_sibling = a;
    }
    prev = a;
    if (r >= size_) {
      p = size_;
      break;
    }
    p = skip_space(r);
  }
  // Cut short: open the element and let the rest of the tag, up to the next
  // '<', become its character data.
  open(e);
  text_start_ = p;
  return true;
}

bool Parser::end_tag(std::size_t lt) {
  // Most end tags are </name> for the innermost element: its '>' comes just
  // past a name of that length, and is the first '>' when none comes
  // earlier, which one compare of the 16 bytes there tells. The guess never
  // changes the result, only how fast it is found: the position taken is
  // the first '>' either way.
  std::size_t g = size_;
  std::size_t from = lt + 2;  // where a search for '>' starts, if one is due
#if defined(__SSE2__)
  const std::size_t length = doc_.nodes[stack_[depth_].parent].name_length;
  if (length < 16 && size_ - lt >= 18) {
    const unsigned mask = byte_mask16(data_ + from, '>');
    if ((mask & ((2u << length) - 1)) == 1u << length) {
      g = from + length;
    } else if (mask != 0) {
      g = from + static_cast<std::size_t>(__builtin_ctz(mask));
    } else {
      from += 16;  // those 16 bytes hold none
    }
  }
#endif
  if (g == size_) g = find(from, '>');
  if (g == size_) return false;
  text_start_ = g + 1;
  // Every end tag closes the innermost open element, whatever its name.
  if (depth_ > 0) --depth_;
  return true;
}

bool Parser::markup_declaration(std::size_t lt) {
  if (lt + 3 < size_ && data_[lt + 2] == '-' && data_[lt + 3] == '-') {
    if (lt + 6 >= size_) return false;
    std::size_t k = find(lt + 4, "-->", 3);
    if (k == size_) return false;
    text_start_ = k + 3;
    return true;
  }
  if (lt + 8 >= size_) return skip_to_gt(lt + 1);
  const char* word = data_ + lt + 2;
  if (std::memcmp(word, "[CDATA[", 7) == 0) {
    if (lt + 11 >= size_) return false;
    std::size_t k = find(lt + 9, "]]>", 3);
    if (k == size_) return false;
    // The content is kept exactly as written, markup characters included:
    // that is what the section is for.
    NodeId id = new_node(NodeKind::CData);
    doc_.nodes[id].value_offset = static_cast<std::uint32_t>(lt + 9);
    set_length(id, k - (lt + 9));
    link_child(id);
    text_start_ = k + 3;
    return true;
  }
  if (std::memcmp(word, "DOCTYPE", 7) == 0 ||
      std::memcmp(word, "doctype", 7) == 0) {
    int brackets = 0;
    for (std::size_t k = lt + 1; k < size_; ++k) {
      char c = data_[k];
      if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        if (brackets > 0) --brackets;
      } else if (c == '>' && brackets == 0) {
        text_start_ = k + 1;
        return true;
      }
    }
    return false;
  }
  return skip_to_gt(lt + 1);
}

bool Parser::processing_instruction(std::size_t lt) {
  if (lt + 3 >= size_) return false;
  std::size_t k = find(lt + 2, "?>", 2);
  if (k == size_) return false;
  text_start_ = k + 2;
  return true;
}

Document Parser::run() {
  if (size_ > kMaxInputSize) {
    throw std::length_error(
        "XML input too large: documents must be smaller than 4 GiB");
  }
  // Capacity for the densest markup that ordinary documents have, a node
  // per 8 input bytes, so the table almost never grows. Only the records
  // written are ever touched, so the spare capacity costs address space,
  // not memory; where even the address space is refused, the table starts
  // at a node per 35 bytes and doubles as it fills.
  for (std::size_t per_node : {std::size_t{8}, std::size_t{35}}) {
    doc_.node_capacity = size_ / per_node + 64;
    doc_.nodes =
        static_cast<Node*>(allocate_block(doc_.node_capacity * sizeof(Node)));
    if (doc_.nodes != nullptr) break;
  }
  if (doc_.nodes == nullptr) throw std::bad_alloc();
  doc_.source = data_;
  doc_.source_size = size_;
  doc_.references_decoded = decode_;
  std::memset(doc_.nodes, 0, 2 * sizeof(Node));
  doc_.nodes[kDocumentNode].kind = NodeKind::Document;
  stack_[0] = {kDocumentNode, kNoNode};

  while (text_start_ < size_) {
    prefetch_ahead(data_ + text_start_, kPrefetchBytes);
    // Markup often follows markup: a '<' where text would start is taken
    // without a search.
    const std::size_t lt =
        data_[text_start_] == '<' ? text_start_ : find(text_start_ + 1, '<');
    const std::size_t run = lt - text_start_;
    if (run >= kLongRunBytes) {
      // One prefetch per '<' leaves the lines of a long text run unasked
      // for: ask for the ones as far past it as the run itself.
      for (std::uintptr_t ahead = kPrefetchBytes + kCacheLine;
           ahead < run + kPrefetchBytes; ahead += kCacheLine) {
        prefetch_ahead(data_ + text_start_, ahead);
      }
    }
    work_.tick(1 + static_cast<std::int64_t>(run / kLongRunBytes));
    if (run != 0) add_text(text_start_, lt);
    if (lt + 1 >= size_) break;
    char c = data_[lt + 1];
    bool go_on;
    if (c == '/') {
      go_on = end_tag(lt);
    } else if (c == '!') {
      go_on = markup_declaration(lt);
    } else if (c == '?') {
      go_on = processing_instruction(lt);
    } else if (is_class(c, kNameStart)) {
      go_on = start_tag(lt);
    } else {
      go_on = skip_to_gt(lt + 1);
    }
    if (!go_on) break;
  }
  doc_.node_count = next_;
  return std::move(doc_);
}

}  // namespace

Document parse_document(const char* data, std::size_t size,
                        const ParseOptions& options) {
  return Parser(data, size, options).run();
}

}  // namespace morvaxel
