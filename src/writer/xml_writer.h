// The XML writer: turns a node and its subtree back into XML text, compact
// (nothing added between nodes) or pretty (one element per line, indented by
// depth; elements whose children are all text stay on one line). It reads the
// node table directly and appends to one string.
#ifndef MORVAXEL_WRITER_XML_WRITER_H_
#define MORVAXEL_WRITER_XML_WRITER_H_

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "core/document.h"
#include "core/interrupt.h"

namespace morvaxel {

// A byte buffer that the caller owns and the writer appends to, so that the
// output can land in storage of the caller's choosing (a Python string, say)
// without a copy. When an append does not fit, `grow` is called with the sink
// and the size needed in all; it must leave `data` holding at least that many
// bytes, the ones written kept, and `capacity` updated, or throw.
struct ByteSink {
  char* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
  void (*grow)(ByteSink& sink, std::size_t needed) = nullptr;
  void* context = nullptr;  // for `grow`

  void append(const char* bytes, std::size_t length) {
    if (length > capacity - size) grow(*this, size + length);
    char* to = data + size;
    // Names and most values are short: two overlapping fixed-size copies,
    // which compile to plain moves, instead of a call to memcpy.
    if (length >= 8 && length <= 16) {
      std::memcpy(to, bytes, 8);
      std::memcpy(to + length - 8, bytes + length - 8, 8);
    } else if (length >= 4 && length < 8) {
      std::memcpy(to, bytes, 4);
      std::memcpy(to + length - 4, bytes + length - 4, 4);
    } else if (length < 4) {
      for (std::size_t i = 0; i < length; ++i) to[i] = bytes[i];
    } else {
      std::memcpy(to, bytes, length);
    }
    size += length;
  }
  void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
  ByteSink& operator+=(char c) {
    if (size == capacity) grow(*this, size + 1);
    data[size++] = c;
    return *this;
  }
  ByteSink& operator+=(std::string_view bytes) {
    append(bytes);
    return *this;
  }
};

struct XmlWriteOptions {
  bool pretty = true;
  std::string indent = "  ";       // written depth times in pretty mode
  bool xml_declaration = true;     // write_document starts with a declaration
  std::string encoding = "UTF-8";  // named in the declaration only
  bool self_close_empty = true;    // <a/> rather than <a></a>
  bool escape = true;              // escape markup characters in values
  // Polled every few thousand nodes or about a megabyte of text; its check
  // may throw to abandon the write (see core/interrupt.h).
  const Interrupt* interrupt = nullptr;
};

// Character data: '<' '>' '&' become references. An '&' that already starts
// a well-formed entity or character reference (&name; &#123; &#x1F;) is kept,
// since the parser stores references undecoded; escaping it again would
// change the text on every round trip.
std::string escape_text(std::string_view value);
// Attribute values (written between double quotes): '"' '&' '\'' '<' become
// references, with the same exception for an '&' that starts a reference.
std::string escape_attribute(std::string_view value);

class XmlWriter {
 public:
  explicit XmlWriter(const XmlWriteOptions& options) : options_(options) {}

  // Appends node `id` and its subtree to `out`; `depth` sets the indentation
  // (callers pass 0). `id` must be below doc.node_count. Attribute and
  // document nodes, and unknown kinds, write nothing.
  void write_node(const Document& doc, NodeId id, std::string& out,
                  int depth) const;

  // The same output, appended to a caller's buffer.
  void write_node(const Document& doc, NodeId id, ByteSink& out,
                  int depth) const;

  // The optional declaration, then the root element only (nothing when the
  // document has no element).
  std::string write_document(const Document& doc) const;
  // The same output, appended to a caller's buffer.
  void write_document(const Document& doc, ByteSink& out) const;

  // A capacity that holds write_document's output for most documents, so
  // that it is rarely moved while it grows. Never less than the output of
  // the declaration alone.
  std::size_t document_size_hint(const Document& doc) const;

 private:
  XmlWriteOptions options_;
};

}  // namespace morvaxel

#endif  // MORVAXEL_WRITER_XML_WRITER_H_
