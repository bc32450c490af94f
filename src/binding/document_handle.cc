// A Document parses its text once, when made; everything after reads the
// node table. Parsing, queries and freeing a large document run without the
// interpreter lock (see without_gil.h): the text they read is immutable or
// the document's own, and the node table never changes after parsing.
#include "binding/document_handle.h"

#include "binding/input_encoding.h"
#include "binding/without_gil.h"
#include "core/xml_parser.h"
#include "xpath/value.h"

namespace morvaxel::binding {
namespace {

Document parse_text(std::string_view text, bool decode_references) {
  return without_gil(text.size(), [text, decode_references] {
    return parse_document(text.data(), text.size(),
                          {.decode_references = decode_references});
  });
}

}  // namespace

PyDocument::PyDocument(XmlText xml, bool decode_references)
    : source_text(to_utf8(std::move(xml))),
      doc(parse_text(source_text.view, decode_references)) {}

PyDocument::~PyDocument() {
  // Handing a large node table and source back to the system takes a while
  // (a page at a time); the Python reference to the source, if any, is
  // dropped afterwards with the lock held.
  without_gil(document_bytes(doc), [this] {
    Document gone(std::move(doc));
    Block text(std::move(source_text.block));
    std::string copy(std::move(source_text.copy));
  });
}

pybind11::object PyDocument::owner() const {
  return pybind11::cast(this, pybind11::return_value_policy::reference);
}

xpath::NodeSet PyDocument::query(const std::string& query) const {
  return without_gil(document_bytes(doc), [this, &query] {
    xpath::NodeSet context{doc.root};
    return xpath::evaluate_query(doc, context, query);
  });
}

std::string PyDocument::query_string(const std::string& query) const {
  return without_gil(document_bytes(doc), [this, &query] {
    xpath::NodeSet context{doc.root};
    xpath::NodeSet result = xpath::evaluate_query(doc, context, query);
    return result.empty() ? std::string() : xpath::node_string(doc, result[0]);
  });
}

NodeId PyDocument::parent(NodeId id) const {
  // The lock is let go outside call_once: a thread that waited in call_once
  // with the lock held would keep the maker from taking it back.
  without_gil(document_bytes(doc), [this] {
    std::call_once(parents_made_, [this] {
      const Node* nodes = doc.nodes;
      parents_.assign(doc.node_count, kNoNode);
      for (NodeId p = kDocumentNode; p < doc.node_count; ++p) {
        for (NodeId c = nodes[p].first_child; c != kNoNode;
             c = nodes[c].next_sibling) {
          parents_[c] = p;
        }
        for (NodeId a = nodes[p].first_attribute; a != kNoNode;
             a = nodes[a].next_sibling) {
          parents_[a] = p;
        }
      }
    });
  });
  return id < parents_.size() ? parents_[id] : kNoNode;
}

}  // namespace morvaxel::binding
