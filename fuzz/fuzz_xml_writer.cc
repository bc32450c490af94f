// Fuzzes the XML writer by round trip: for any input, the compact output of
// the parsed document, parsed and written again, must be the same text, with
// or without the declaration. (Not so with self_close_empty off: an empty
// element at the nesting limit written as <a></a> closes its parent when read
// back, since the parser opens no element that deep.) Pretty output and every
// node written on its own must not crash, and what the writer produces must
// parse into a sound table.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/document.h"
#include "core/xml_parser.h"
#include "fuzz_check.h"
#include "testing/invariants.h"
#include "writer/xml_writer.h"

using morvaxel::fuzz::check;

namespace {

std::string write(const morvaxel::Document& doc,
                  const morvaxel::XmlWriteOptions& options) {
  return morvaxel::XmlWriter(options).write_document(doc);
}

void check_idempotent(const morvaxel::Document& doc,
                      const morvaxel::XmlWriteOptions& options) {
  std::string once = write(doc, options);
  morvaxel::Document reparsed =
      morvaxel::parse_document(once.data(), once.size());
  std::string fault =
      morvaxel::testing::check_invariants(reparsed, once.size());
  check(fault.empty(), "writer output parses into an unsound table", fault);
  std::string twice = write(reparsed, options);
  check(once == twice, "compact output is not stable",
        "first:  " + once + "\nsecond: " + twice);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  morvaxel::Document doc =
      morvaxel::parse_document(reinterpret_cast<const char*>(data), size);

  morvaxel::XmlWriteOptions compact;
  compact.pretty = false;
  check_idempotent(doc, compact);

  morvaxel::XmlWriteOptions no_declaration = compact;
  no_declaration.xml_declaration = false;
  check_idempotent(doc, no_declaration);

  // Without a declaration, the document is written as its root alone.
  if (doc.root != morvaxel::kNoNode) {
    std::string element;
    morvaxel::XmlWriter(no_declaration).write_node(doc, doc.root, element, 0);
    check(element == write(doc, no_declaration),
          "write_node(root) differs from write_document");
  }

  morvaxel::XmlWriteOptions pretty;
  std::string out = write(doc, pretty);
  morvaxel::Document reparsed =
      morvaxel::parse_document(out.data(), out.size());
  std::string fault = morvaxel::testing::check_invariants(reparsed, out.size());
  check(fault.empty(), "pretty output parses into an unsound table", fault);

  // Nodes on their own, whatever their kind: up to 64 spread over the table,
  // compact only, since writing every subtree of a deep chain costs the square
  // of its depth (the cube in pretty mode, through indentation).
  morvaxel::XmlWriter compact_writer(no_declaration);
  std::size_t stride = doc.node_count / 64 + 1;
  for (morvaxel::NodeId id = 0; id < doc.node_count; id += stride) {
    std::string alone;
    compact_writer.write_node(doc, id, alone, 0);
  }
  return 0;
}
