// A Document parses its text once, when made; everything after reads the
// node table.
#include "binding/document_handle.h"

#include "core/xml_parser.h"

namespace morvaxel::binding {

PyDocument::PyDocument(XmlText xml)
    : source_text(std::move(xml)),
      doc(parse_document(source_text.view.data(), source_text.view.size())) {}

pybind11::object PyDocument::owner() const {
  return pybind11::cast(this, pybind11::return_value_policy::reference);
}

xpath::NodeSet PyDocument::query(const std::string& query) const {
  xpath::NodeSet context{doc.root};
  return xpath::evaluate_query(doc, context, query);
}

}  // namespace morvaxel::binding
