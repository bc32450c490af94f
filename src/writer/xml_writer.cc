// Escaping works on runs: a vector compare finds the next byte that may need
// a reference (16 bytes at a time), a 256-entry table confirms it, and
// everything between such bytes is appended in one piece, straight into the
// output string, so no temporary is made per value.
#include "writer/xml_writer.h"

#include <array>
#include <cstdint>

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

// Index of the first byte at or after `i` that kEscapes marks for `mask`, or
// v.size().
std::size_t next_escape(std::string_view v, std::size_t i, std::uint8_t mask) {
  const char* p = v.data();
  std::size_t n = v.size();
#if defined(__SSE2__)
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i third = _mm_set1_epi8(mask == kInText ? '>' : '"');
  const __m128i fourth = _mm_set1_epi8(mask == kInText ? '>' : '\'');
  for (; i + 16 <= n; i += 16) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(b, lt), _mm_cmpeq_epi8(b, amp)),
        _mm_or_si128(_mm_cmpeq_epi8(b, third), _mm_cmpeq_epi8(b, fourth)));
    unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (bits != 0) return i + static_cast<std::size_t>(__builtin_ctz(bits));
  }
#endif
  while (i < n && !(kEscapes[static_cast<unsigned char>(p[i])] & mask)) ++i;
  return i;
}

void append_escaped(std::string& out, std::string_view v, std::uint8_t mask) {
  std::size_t run = 0;
  for (std::size_t i = next_escape(v, 0, mask); i < v.size();
       i = next_escape(v, i + 1, mask)) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (c == '&' && starts_reference(v, i)) continue;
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

}  // namespace

std::string escape_text(std::string_view value) {
  std::string out;
  out.reserve(value.size() + value.size() / 8);
  append_escaped(out, value, kInText);
  return out;
}

std::string escape_attribute(std::string_view value) {
  std::string out;
  out.reserve(value.size() + value.size() / 8);
  append_escaped(out, value, kInAttribute);
  return out;
}

void XmlWriter::write_indent(std::string& out, int depth) const {
  if (!options_.pretty || depth <= 0) return;
  const std::string& indent = options_.indent;
  // The usual indent repeats one character: one append for the whole run.
  if (!indent.empty() &&
      indent.find_first_not_of(indent[0]) == std::string::npos) {
    out.append(static_cast<std::size_t>(depth) * indent.size(), indent[0]);
    return;
  }
  for (int i = 0; i < depth; ++i) out += indent;
}

void XmlWriter::write_text(std::string& out, std::string_view value) const {
  if (options_.escape) {
    append_escaped(out, value, kInText);
  } else {
    out.append(value);
  }
}

void XmlWriter::write_attribute_value(std::string& out,
                                      std::string_view value) const {
  if (options_.escape) {
    append_escaped(out, value, kInAttribute);
  } else {
    out.append(value);
  }
}

void XmlWriter::write_node(const Document& doc, NodeId id, std::string& out,
                           int depth) const {
  const Node& n = doc.nodes[id];
  switch (n.kind) {
    case NodeKind::Element: {
      std::string_view name = doc.name_view(id);
      write_indent(out, depth);
      out += '<';
      out.append(name);
      for (NodeId a = n.first_attribute; a != kNoNode;
           a = doc.nodes[a].next_sibling) {
        out += ' ';
        out.append(doc.name_view(a));
        out += "=\"";
        write_attribute_value(out, doc.value_view(a));
        out += '"';
      }
      if (n.first_child == kNoNode) {
        if (options_.self_close_empty) {
          out += "/>";
        } else {
          out += "></";
          out.append(name);
          out += '>';
        }
        newline(out);
        return;
      }
      out += '>';
      bool block = false;
      for (NodeId c = n.first_child; c != kNoNode && !block;
           c = doc.nodes[c].next_sibling) {
        block = doc.nodes[c].kind == NodeKind::Element;
      }
      if (block) {
        newline(out);
        for (NodeId c = n.first_child; c != kNoNode;
             c = doc.nodes[c].next_sibling) {
          write_node(doc, c, out, depth + 1);
        }
        write_indent(out, depth);
      } else {
        for (NodeId c = n.first_child; c != kNoNode;
             c = doc.nodes[c].next_sibling) {
          write_text(out, doc.value_view(c));
        }
      }
      out += "</";
      out.append(name);
      out += '>';
      newline(out);
      return;
    }
    case NodeKind::Text:
      write_text(out, doc.value_view(n));
      return;
    case NodeKind::Comment:
      write_indent(out, depth);
      out += "<!--";
      out.append(doc.value_view(n));
      out += "-->";
      newline(out);
      return;
    case NodeKind::CData:
      out += "<![CDATA[";
      out.append(doc.value_view(n));
      out += "]]>";
      return;
    case NodeKind::ProcessingInstruction: {
      write_indent(out, depth);
      out += "<?";
      out.append(doc.name_view(id));
      std::string_view value = doc.value_view(n);
      if (!value.empty()) {
        out += ' ';
        out.append(value);
      }
      out += "?>";
      newline(out);
      return;
    }
    case NodeKind::Document:
    case NodeKind::Attribute:
      return;
  }
  // Kind codes outside the enumeration write nothing.
}

std::string XmlWriter::write_document(const Document& doc) const {
  // Room for every record's markup and all the text, so that a document of
  // long text runs is not copied as the string grows; pages never written
  // cost nothing.
  std::string out;
  out.reserve(doc.node_count * 40 + doc.text.size());
  advise_huge_pages(out.data(), out.capacity());
  if (options_.xml_declaration) {
    out += "<?xml version=\"1.0\" encoding=\"";
    out += options_.encoding;
    out += "\"?>";
    newline(out);
  }
  if (doc.root != kNoNode && doc.root < doc.node_count) {
    write_node(doc, doc.root, out, /*depth=*/0);
  }
  return out;
}

}  // namespace morvaxel
