// Fuzzes the parse mode that decodes references, and CDATA sections in both
// modes, by round trip through the writer: any input must parse into a sound
// table; the compact output of the root, parsed again in the same mode, must
// give the same text below the root (CDATA content included), the same
// elements with the same attribute values in document order, and the same
// CDATA sections; and writing that again must give the same output.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/document.h"
#include "core/xml_parser.h"
#include "fuzz_check.h"
#include "testing/invariants.h"
#include "writer/xml_writer.h"

using morvaxel::fuzz::check;

namespace {

// What a reader gets from the root's subtree: each element's name and
// attributes, and each CDATA section, in document order. Text is compared
// through the root's string-value instead, since adjacent text runs (split by
// a comment, which leaves no node) are written as one.
struct Content {
  std::vector<std::string> elements;  // name, then "\0name=value" each
  std::vector<std::string> cdata;
};

Content content(const morvaxel::Document& doc) {
  Content out;
  std::vector<morvaxel::NodeId> ancestors;
  auto record = [&](morvaxel::NodeId id) {
    const morvaxel::Node& n = doc.nodes[id];
    if (n.kind == morvaxel::NodeKind::CData) {
      out.cdata.emplace_back(doc.value_view(id));
    }
    if (n.kind != morvaxel::NodeKind::Element) return;
    std::string element(doc.name_view(id));
    for (morvaxel::NodeId a = n.first_attribute; a != morvaxel::kNoNode;
         a = doc.nodes[a].next_sibling) {
      element += '\0';
      element += doc.name_view(a);
      element += '=';
      element += doc.value_view(a);
    }
    out.elements.push_back(std::move(element));
  };
  record(doc.root);
  morvaxel::for_each_descendant(doc, doc.root, ancestors, record);
  return out;
}

void check_round_trip(const char* data, std::size_t size, bool decode) {
  morvaxel::ParseOptions options;
  options.decode_references = decode;
  morvaxel::Document doc = morvaxel::parse_document(data, size, options);
  std::string fault = morvaxel::testing::check_invariants(doc, size);
  check(fault.empty(), "node table invariants", fault);
  if (doc.root == morvaxel::kNoNode) return;

  morvaxel::XmlWriteOptions compact;
  compact.pretty = false;
  compact.xml_declaration = false;
  const morvaxel::XmlWriter writer(compact);
  std::string once;
  writer.write_node(doc, doc.root, once, 0);
  morvaxel::Document again =
      morvaxel::parse_document(once.data(), once.size(), options);
  fault = morvaxel::testing::check_invariants(again, once.size());
  check(fault.empty(), "output parses into an unsound table", fault);
  check(again.root != morvaxel::kNoNode, "output has no root", once);

  // In raw mode a bare '&' is written escaped, so text is the same only when
  // references were decoded; CDATA content and the structure always are.
  if (decode) {
    check(morvaxel::string_value(doc, doc.root) ==
              morvaxel::string_value(again, again.root),
          "decoded text changed through the writer", once);
  }
  const Content before = content(doc);
  const Content after = content(again);
  check(before.cdata == after.cdata, "CDATA changed through the writer", once);
  // Raw attribute values may gain escapes (a bare '&'); decoded ones may not.
  if (decode) {
    check(before.elements == after.elements,
          "elements or attributes changed through the writer", once);
  } else {
    check(before.elements.size() == after.elements.size(),
          "the number of elements changed through the writer", once);
  }

  std::string twice;
  writer.write_node(again, again.root, twice, 0);
  check(once == twice, "output is not stable",
        "first:  " + once + "\nsecond: " + twice);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  check_round_trip(text, size, /*decode=*/true);
  check_round_trip(text, size, /*decode=*/false);
  return 0;
}
