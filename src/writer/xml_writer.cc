// Escaping works on runs: a vector compare finds the next byte that may need
// a reference (16 bytes at a time), a 256-entry table confirms it, and
// everything between such bytes is appended in one piece, straight into the
// output string, so no temporary is made per value.
#include "writer/xml_writer.h"

#include <array>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/block.h"

namespace morvaxel {
namespace {

enum : std::uint8_t { kInText = 1, kInAttribute = 2 };

constexpr std::array<std::uint8_t, 256> make_escapes() {
  std::array<std::uint8_t, 256> t{};
  t['<'] = kInText | kInAttribute;
  t['&'] = kInText | kInAttribute;
  t['>'] = kInText;
  t['"'] = kInAttribute;
  t['\''] = kInAttribute;
  return t;
}
constexpr std::array<std::uint8_t, 256> kEscapes = make_escapes();

bool is_name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == ':' || c >= 0x80;
}
bool is_name_char(unsigned char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when value[i] is an '&' that starts &name;, &#digits; or &#xhex;.
bool starts_reference(std::string_view v, std::size_t i) {
  std::size_t n = v.size();
  std::size_t k = i + 1;
  auto u = [&](std::size_t at) { return static_cast<unsigned char>(v[at]); };
  if (k < n && v[k] == '#') {
    ++k;
    bool hex = k < n && v[k] == 'x';
    if (hex) ++k;
    std::size_t digits = k;
    while (k < n && (hex ? is_hex(u(k)) : is_digit(u(k)))) ++k;
    return k > digits && k < n && v[k] == ';';
  }
  if (k >= n || !is_name_start(u(k))) return false;
  while (k < n && is_name_char(u(k))) ++k;
  return k < n && v[k] == ';';
}

#if defined(__SSE2__)
// A bit per byte of `b` that kEscapes marks for `mask`.
unsigned escape_bits(__m128i b, std::uint8_t mask) {
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i third = _mm_set1_epi8(mask == kInText ? '>' : '"');
  const __m128i fourth = _mm_set1_epi8(mask == kInText ? '>' : '\'');
  __m128i hit = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(b, lt), _mm_cmpeq_epi8(b, amp)),
      _mm_or_si128(_mm_cmpeq_epi8(b, third), _mm_cmpeq_epi8(b, fourth)));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// Index of the first byte at or after `i` that kEscapes marks for `mask`, or
// v.size().
std::size_t next_escape(std::string_view v, std::size_t i, std::uint8_t mask) {
  const char* p = v.data();
  std::size_t n = v.size();
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    unsigned bits = escape_bits(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), mask);
    if (bits != 0) return i + static_cast<std::size_t>(__builtin_ctz(bits));
  }
#endif
  while (i < n && !(kEscapes[static_cast<unsigned char>(p[i])] & mask)) ++i;
  return i;
}

// Most names and values are short (records: ids, prices, one-word texts),
// and per-piece overhead, not copying, then dominates. Names and values of a
// parsed document lie in its source text, which nearly always goes on for 16
// bytes past them; such a piece is checked with one vector compare and
// copied with one 16-byte move, the bytes past its end being overwritten by
// whatever is written next. A ByteSink is only ever trimmed to its size, so
// it may hold those bytes; a std::string would keep them, and never takes
// this path.
bool readable16(const Document& doc, const char* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const auto begin = reinterpret_cast<std::uintptr_t>(doc.source);
  return doc.source != nullptr && at >= begin &&
         at - begin + 16 <= doc.source_size;
}

// Appends v when it is under 16 bytes, 16 readable bytes start at it, none
// of its bytes needs escaping for `mask`, and the sink has 16 bytes of
// room; otherwise writes nothing and returns false.
bool append_short_plain(ByteSink& out, std::string_view v, std::uint8_t mask) {
#if defined(__SSE2__)
  if (v.size() >= 16 || out.capacity - out.size < 16) return false;
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.data()));
  if ((escape_bits(b, mask) & ((1u << v.size()) - 1)) != 0) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data + out.size), b);
  out.size += v.size();
  return true;
#else
  (void)out;
  (void)v;
  (void)mask;
  return false;
#endif
}

// `keep_references`: an '&' that starts a reference is left alone, for
// values that hold their references as written.
template <class Out>
void append_escaped(Out& out, std::string_view v, std::uint8_t mask,
                    bool keep_references) {
  std::size_t run = 0;
  for (std::size_t i = next_escape(v, 0, mask); i < v.size();
       i = next_escape(v, i + 1, mask)) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (c == '&' && keep_references && starts_reference(v, i)) continue;
    out.append(v.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
    }
  }
  out.append(v.data() + run, v.size() - run);
}

// Room for n more bytes at the end of `out`, returned as where to write
// them; close_tail then sets the end to what was written. Tags are written
// through this local pointer in one go: appending byte by byte would reload
// the buffer's fields after every byte, since a char store may alias them.
char* open_tail(ByteSink& out, std::size_t n) {
  if (n > out.capacity - out.size) out.grow(out, out.size + n);
  return out.data + out.size;
}
void close_tail(ByteSink& out, const char* end) {
  out.size = static_cast<std::size_t>(end - out.data);
}
char* open_tail(std::string& out, std::size_t n) {
  const std::size_t old = out.size();
  out.resize(old + n);
  return out.data() + old;
}
void close_tail(std::string& out, const char* end) {
  out.resize(static_cast<std::size_t>(end - out.data()));
}

char* put(char* p, std::string_view bytes) {
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  return p + bytes.size();
}

// Writes nodes into `Out`: a std::string or a ByteSink, which share the
// append interface used here.
template <class Out>
class Emitter {
 public:
  Emitter(const XmlWriteOptions& options, Out& out)
      : options_(options),
        out_(out),
        work_(options.interrupt),
        // The usual indent repeats one character: one append for the run.
        repeated_indent_(!options.indent.empty() &&
                         options.indent.find_first_not_of(options.indent[0]) ==
                             std::string::npos) {}

  void indent(int depth) { tag(depth, {}, {}, {}, false); }

  void node(const Document& doc, NodeId id, int depth);

  // The indent for `depth` (when pretty), then `before`, the name and
  // `after`, then a line break when `newline` and pretty. `wide_name`: 16
  // bytes can be read at the name (readable16).
  void tag(int depth, std::string_view before, std::string_view name,
           std::string_view after, bool newline, bool wide_name = false) {
    const std::string& indent = options_.indent;
    const std::size_t pad =
        options_.pretty && depth > 0
            ? static_cast<std::size_t>(depth) * indent.size()
            : 0;
    const bool line_break = newline && options_.pretty;
    const bool wide = kSlack && wide_name && name.size() <= 16;
    const std::size_t n =
        pad + before.size() + name.size() + after.size() + (line_break ? 1 : 0);
    char* p = open_tail(out_, n + (wide ? 16 : 0));
    if (pad != 0) {
      if (repeated_indent_) {
        std::memset(p, indent[0], pad);
        p += pad;
      } else {
        for (int i = 0; i < depth; ++i) p = put(p, indent);
      }
    }
    p = put(p, before);
    if (wide) {
      std::memcpy(p, name.data(), 16);
      p += name.size();
    } else {
      p = put(p, name);
    }
    p = put(p, after);
    if (line_break) *p++ = '\n';
    close_tail(out_, p);
  }

  void document(const Document& doc) {
    if (options_.xml_declaration) {
      out_ += std::string_view("<?xml version=\"1.0\" encoding=\"");
      out_ += std::string_view(options_.encoding);
      out_ += std::string_view("\"?>");
      newline();
    }
    if (doc.root != kNoNode && doc.root < doc.node_count) {
      node(doc, doc.root, /*depth=*/0);
    }
  }

 private:
  // A decoded document's '&' are characters of their own, each escaped, so
  // that the output reads back as the same text; a raw document's values
  // hold references as written, which must pass through unchanged.
  void text(const Document& doc, std::string_view value) {
    if (options_.escape) {
      if (short_plain(doc, value, kInText)) return;
      append_escaped(out_, value, kInText, !doc.references_decoded);
    } else {
      out_ += value;
    }
  }
  void attribute_value(const Document& doc, std::string_view value) {
    if (options_.escape) {
      if (short_plain(doc, value, kInAttribute)) return;
      append_escaped(out_, value, kInAttribute, !doc.references_decoded);
    } else {
      out_ += value;
    }
  }
  void cdata(std::string_view value) {
    out_ += std::string_view("<![CDATA[");
    out_ += value;
    out_ += std::string_view("]]>");
  }
  void newline() {
    if (options_.pretty) out_ += '\n';
  }
  bool short_plain(const Document& doc, std::string_view value,
                   std::uint8_t mask) {
    if constexpr (kSlack) {
      return readable16(doc, value.data()) &&
             append_short_plain(out_, value, mask);
    }
    return false;
  }

  // Whether bytes past the size may be written (see readable16).
  static constexpr bool kSlack = std::is_same_v<Out, ByteSink>;

  const XmlWriteOptions& options_;
  Out& out_;
  InterruptCounter work_;
  const bool repeated_indent_;
};

template <class Out>
void Emitter<Out>::node(const Document& doc, NodeId id, int depth) {
  const Node& n = doc.nodes[id];
  work_.tick_bytes(n.kind == NodeKind::Element ? InterruptCounter::kBytesPerUnit
                                               : doc.value_view(n).size());
  switch (n.kind) {
    case NodeKind::Element: {
      std::string_view name = doc.name_view(id);
      const bool wide_name = readable16(doc, name.data());
      tag(depth, "<", name, {}, false, wide_name);
      for (NodeId a = n.first_attribute; a != kNoNode;
           a = doc.nodes[a].next_sibling) {
        const std::string_view key = doc.name_view(a);
        tag(0, " ", key, "=\"", false, readable16(doc, key.data()));
        attribute_value(doc, doc.value_view(a));
        out_ += '"';
      }
      if (n.first_child == kNoNode) {
        if (options_.self_close_empty) {
          tag(0, "/>", {}, {}, true);
        } else {
          tag(0, "></", name, ">", true, wide_name);
        }
        return;
      }
      out_ += '>';
      bool block = false;
      for (NodeId c = n.first_child; c != kNoNode && !block;
           c = doc.nodes[c].next_sibling) {
        block = doc.nodes[c].kind == NodeKind::Element;
      }
      if (block) {
        newline();
        for (NodeId c = n.first_child; c != kNoNode;
             c = doc.nodes[c].next_sibling) {
          node(doc, c, depth + 1);
        }
        tag(depth, "</", name, ">", true, wide_name);
      } else {
        for (NodeId c = n.first_child; c != kNoNode;
             c = doc.nodes[c].next_sibling) {
          work_.tick_bytes(doc.value_view(c).size());
          if (doc.nodes[c].kind == NodeKind::CData) {
            cdata(doc.value_view(c));
          } else {
            text(doc, doc.value_view(c));
          }
        }
        tag(0, "</", name, ">", true, wide_name);
      }
      return;
    }
    case NodeKind::Text:
      text(doc, doc.value_view(n));
      return;
    case NodeKind::Comment:
      indent(depth);
      out_ += std::string_view("<!--");
      out_ += doc.value_view(n);
      out_ += std::string_view("-->");
      newline();
      return;
    case NodeKind::CData:
      cdata(doc.value_view(n));
      return;
    case NodeKind::ProcessingInstruction: {
      indent(depth);
      out_ += std::string_view("<?");
      out_ += doc.name_view(id);
      std::string_view value = doc.value_view(n);
      if (!value.empty()) {
        out_ += ' ';
        out_ += value;
      }
      out_ += std::string_view("?>");
      newline();
      return;
    }
    case NodeKind::Document:
    case NodeKind::Attribute:
      return;
  }
  // Kind codes outside the enumeration write nothing.
}

}  // namespace

std::string escape_text(std::string_view value) {
  std::string out;
  out.reserve(value.size() + value.size() / 8);
  append_escaped(out, value, kInText, /*keep_references=*/true);
  return out;
}

std::string escape_attribute(std::string_view value) {
  std::string out;
  out.reserve(value.size() + value.size() / 8);
  append_escaped(out, value, kInAttribute, /*keep_references=*/true);
  return out;
}

void XmlWriter::write_node(const Document& doc, NodeId id, std::string& out,
                           int depth) const {
  Emitter<std::string>(options_, out).node(doc, id, depth);
}

void XmlWriter::write_node(const Document& doc, NodeId id, ByteSink& out,
                           int depth) const {
  Emitter<ByteSink>(options_, out).node(doc, id, depth);
}

std::size_t XmlWriter::document_size_hint(const Document& doc) const {
  // Room for every record's markup and all the text, twice the markup when
  // indenting; pages never written cost nothing, and a document of long
  // text runs is then not copied as the output grows.
  std::size_t per_node = options_.pretty ? 80 : 40;
  return doc.node_count * per_node + doc.source_size + doc.text.size() + 64 +
         options_.encoding.size();
}

std::string XmlWriter::write_document(const Document& doc) const {
  std::string out;
  out.reserve(document_size_hint(doc));
  advise_huge_pages(out.data(), out.capacity());
  Emitter<std::string>(options_, out).document(doc);
  return out;
}

void XmlWriter::write_document(const Document& doc, ByteSink& out) const {
  Emitter<ByteSink>(options_, out).document(doc);
}

}  // namespace morvaxel
