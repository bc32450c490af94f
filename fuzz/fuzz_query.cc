// Fuzzes query evaluation on a fuzzed document with a fuzzed query: the input
// up to its first NUL byte is the XML, the rest the query (an input without
// NUL is a query against a fixed sample document). Evaluated from the root
// element, the document node and node 0, as Document.xpath does, and as one
// location path from those and from the last node (often a text or
// attribute node), as Element.xpath does. Results must name nodes of the
// document, a union must come out in document order without repeats, and
// name() and local-name() must select what name(.) and local-name(.) do.
// std::invalid_argument for nesting past kMaxQueryDepth is the only
// exception allowed.
//
// A single path keeps repeats, so every step on a descendant or ancestor axis
// (and a child step after a parent step) can multiply the result by the size
// of the document: such growth is the documented meaning of those queries,
// not a fault. Inputs whose worst case passes a fixed budget are skipped, so
// the fuzzer spends its time on faults rather than on allocation failures.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/document.h"
#include "core/xml_parser.h"
#include "fuzz_check.h"
#include "xpath/compiler.h"
#include "xpath/engine.h"
#include "xpath/expr.h"
#include "xpath/value.h"

using morvaxel::fuzz::check;
using morvaxel::xpath::NodeSet;

namespace {

constexpr std::string_view kSample =
    "<?xml version=\"1.0\"?>\n"
    "<r a=\"1\"><item id=\"3\" k='x'>t1<b>in</b>t2</item><!-- c -->"
    "<item id=\"4\"/>tail<ns:q ns:v=\"7\">12</ns:q><e></e></r>";

// Occurrences of `word` in `text`.
std::size_t count(std::string_view text, std::string_view word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + 1)) {
    ++n;
  }
  return n;
}

// A generous bound on how many times the worst query can multiply the node
// count: one factor per step separator and per axis that reaches more than
// one node.
bool within_budget(std::string_view query, std::size_t node_count) {
  std::size_t factors = 1 + count(query, "/") + count(query, "::") +
                        count(query, "..") + count(query, "|");
  double cost = std::pow(static_cast<double>(node_count), factors);
  return cost <= 2e6;
}

void check_result(const morvaxel::Document& doc, const NodeSet& result) {
  for (morvaxel::NodeId id : result) {
    check(id < doc.node_count, "result outside the node table");
  }
}

// `q` with every name() and local-name() outside its literals given "." as
// its argument; `q` itself when it has none.
std::string with_explicit_name_arguments(std::string_view q) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    const char c = q[i];
    out += c;
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(' && i >= 4 && q.substr(i - 4, 4) == "name" &&
               i + 1 < q.size() && q[i + 1] == ')') {
      out += '.';
    }
  }
  return out;
}

void query(const morvaxel::Document& doc, morvaxel::NodeId start,
           std::string_view q) {
  NodeSet result = morvaxel::xpath::evaluate_query(doc, NodeSet{start}, q);
  check_result(doc, result);
  // A comparison of name() or local-name() with a literal reads the name in
  // place; with "." as their argument they take the general route.
  if (const std::string general = with_explicit_name_arguments(q);
      general != q) {
    check(
        morvaxel::xpath::evaluate_query(doc, NodeSet{start}, general) == result,
        "name() read in place differs from name(.)");
  }
  morvaxel::xpath::CompiledQuery compiled =
      morvaxel::xpath::compile_query(q, 0);
  if (compiled.is_union) {
    for (std::size_t i = 1; i < result.size(); ++i) {
      check(result[i - 1] < result[i], "union not in document order");
    }
  } else {
    // One path: the query entry only picks the context.
    check(compiled.branches.size() == 1, "a single path compiled as several");
    const morvaxel::xpath::LocationPath& path = compiled.branches.front();
    morvaxel::NodeId from = path.absolute ? morvaxel::kDocumentNode : start;
    check(result == morvaxel::xpath::evaluate_path(doc, NodeSet{from}, path),
          "evaluate_query differs from evaluate_path");
  }
  if (!result.empty()) {
    // What Document.xpath_string reads.
    std::string first = morvaxel::xpath::node_string(doc, result.front());
    (void)first;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view xml = kSample;
  std::string_view q = input;
  std::size_t nul = input.find('\0');
  if (nul != std::string_view::npos) {
    xml = input.substr(0, nul);
    q = input.substr(nul + 1);
  }
  morvaxel::Document doc = morvaxel::parse_document(xml.data(), xml.size());
  if (!within_budget(q, doc.node_count)) return 0;
  try {
    query(doc, doc.root, q);
    query(doc, morvaxel::kDocumentNode, q);
    query(doc, morvaxel::kNoNode, q);
    // Element.xpath: one path from a handle, which may stand for any node.
    const morvaxel::xpath::LocationPath path =
        morvaxel::xpath::compile_location_path(q);
    for (morvaxel::NodeId start :
         {morvaxel::kNoNode, morvaxel::kDocumentNode, doc.root,
          static_cast<morvaxel::NodeId>(doc.node_count - 1)}) {
      check_result(doc,
                   morvaxel::xpath::evaluate_path(doc, NodeSet{start}, path));
    }
  } catch (const std::invalid_argument&) {
    // Nesting past kMaxQueryDepth: the one refusal allowed.
  }
  return 0;
}
