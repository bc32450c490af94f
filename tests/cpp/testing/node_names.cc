// Node and value descriptions for XPath tests.
#include "testing/node_names.h"

namespace morvaxel::testing {

std::string node_names(const Document& doc, const xpath::NodeSet& nodes) {
  std::string out;
  for (NodeId id : nodes) {
    if (!out.empty()) out += ' ';
    const Node& n = doc.nodes[id];
    // Decided by id before any kind is looked at, so node 0 reads "#0" whatever its record holds.
    if (id == kNoNode) {
      out += "#0";
    } else if (n.kind == NodeKind::Document) {
      out += '/';
    } else if (n.kind == NodeKind::Attribute) {
      out += '@';
      out += doc.name_view(id);
    } else if (n.kind == NodeKind::Text) {
      out += '"';
      out += doc.value_view(n);
      out += '"';
    } else {
      out += doc.name_view(id);
      for (NodeId a = n.first_attribute; a != kNoNode;
           a = doc.nodes[a].next_sibling) {
        // The first `id` attribute wins: an element a with id="1" followed by id="2" gives "a#1".
        if (doc.name_view(a) == "id") {
          out += '#';
          out += doc.value_view(a);
          break;
        }
      }
    }
  }
  return out;
}

std::string describe_value(const Document& doc, const xpath::XPathValue& v) {
  // The case numbers follow the order of the variant's alternatives: node-set, string, double,
  // then bool. If that order changed, std::get would throw std::bad_variant_access instead of
  // printing a value under the wrong kind.
  switch (v.index()) {
    case 0:
      return "nodes[" + node_names(doc, std::get<xpath::NodeSet>(v)) + "]";
    case 1:
      return "string\"" + std::get<std::string>(v) + "\"";
    case 2:
      return "number(" + xpath::format_number(std::get<double>(v)) + ")";
    default:
      return std::get<bool>(v) ? "boolean(true)" : "boolean(false)";
  }
}

}  // namespace morvaxel::testing
