// The XML writer: turns a node and its subtree back into XML text, compact
// (nothing added between nodes) or pretty (one element per line, indented by
// depth; elements whose children are all text stay on one line). It reads the
// node table directly and appends to one string.
#ifndef MORVAXEL_WRITER_XML_WRITER_H_
#define MORVAXEL_WRITER_XML_WRITER_H_

#include <string>
#include <string_view>

#include "core/document.h"

namespace morvaxel {

struct XmlWriteOptions {
  bool pretty = true;
  std::string indent = "  ";       // written depth times in pretty mode
  bool xml_declaration = true;     // write_document starts with a declaration
  std::string encoding = "UTF-8";  // named in the declaration only
  bool self_close_empty = true;    // <a/> rather than <a></a>
  bool escape = true;              // escape markup characters in values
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

  // The optional declaration, then the root element only (nothing when the
  // document has no element).
  std::string write_document(const Document& doc) const;

  // Appends the indent `depth` times when pretty and depth > 0.
  void write_indent(std::string& out, int depth) const;

 private:
  void write_text(std::string& out, std::string_view value) const;
  void write_attribute_value(std::string& out, std::string_view value) const;
  void newline(std::string& out) const {
    if (options_.pretty) out += '\n';
  }

  XmlWriteOptions options_;
};

}  // namespace morvaxel

#endif  // MORVAXEL_WRITER_XML_WRITER_H_
