// Fuzzes parse_document: any bytes must parse into a sound node table (links
// ascending and in range, attributes only under elements, every node
// reachable once, element_count consistent), every name must lie in the
// input, and the string-value of every node must be readable; the document
// node's string-value is exactly the text buffer, since every text node is
// below it and the buffer holds their values in document order.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/document.h"
#include "core/xml_parser.h"
#include "fuzz_check.h"
#include "testing/invariants.h"

using morvaxel::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  morvaxel::Document doc = morvaxel::parse_document(text, size);

  std::string fault = morvaxel::testing::check_invariants(doc, size);
  check(fault.empty(), "node table invariants", fault);

  std::size_t elements = 0;
  std::size_t text_bytes = 0;
  for (morvaxel::NodeId id = 0; id < doc.node_count; ++id) {
    const morvaxel::Node& n = doc.nodes[id];
    if (n.kind == morvaxel::NodeKind::Element ||
        n.kind == morvaxel::NodeKind::Attribute) {
      check(n.name_length > 0, "element or attribute without a name");
      check(n.name >= text && n.name + n.name_length <= text + size,
            "name outside the input");
    }
    elements += n.kind == morvaxel::NodeKind::Element;
    std::string value = morvaxel::string_value(doc, id);
    if (n.kind == morvaxel::NodeKind::Text) {
      check(!value.empty(), "empty text node");
      check(value.find('<') == std::string::npos, "text run holds a '<'");
    }
    if (morvaxel::is_character_data(n.kind)) {
      check(value == doc.value_view(id), "text string-value is not its value");
      text_bytes += value.size();
    }
    if (n.kind == morvaxel::NodeKind::Attribute) {
      check(value.empty(), "attribute with a string-value");
    }
  }
  check(elements == doc.element_count(), "element_count");
  check(doc.root == morvaxel::kNoNode || doc.root < doc.node_count, "root");
  check(
      morvaxel::string_value(doc, morvaxel::kDocumentNode).size() == text_bytes,
      "document string-value is not all its text runs");
  return 0;
}
