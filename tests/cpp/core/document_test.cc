// Value access and the string-value walk of the node table.
#include "core/document.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/derived_tables.h"
#include "core/xml_parser.h"

namespace morvaxel {
namespace {

// The source must outlive the document: names and attribute values point
// into it, so callers keep the string alive.
Document parse(const std::string& xml) {
  return parse_document(xml.data(), xml.size());
}

TEST(Document, StringValueJoinsDescendantTextInDocumentOrder) {
  struct Case {
    std::string xml;
    NodeId id;
    std::string expected;
  } cases[] = {
      {"", kDocumentNode, ""},
      {"<a>x<!--c-->y</a>", 2, "xy"},
      {"<p>Hello <b>world</b>!</p>", 2, "Hello world!"},
      {"<p>Hello <b>world</b>!</p>", 4, "world"},
      {"<?xml version=\"1.0\"?>\n<r>x</r>\n", kDocumentNode, "\nx\n"},
      {"<a k=\"v\">t</a>", 3, ""},   // attribute: no children
      {"<a k=\"v\">t</a>", 4, "t"},  // text node: its own value
      {"<a><b><c>1</c></b><d>2</d></a>3", kDocumentNode, "123"},
      {"abc", kNoNode, ""},
  };
  for (const Case& c : cases) {
    Document doc = parse(c.xml);
    EXPECT_EQ(string_value(doc, c.id), c.expected) << c.xml << " #" << c.id;
  }
}

// Reading a subtree as a run of the table must make the calls that
// following its links makes, in the same order and with the same parents,
// from every node whose subtree's end is known, including when a call stops
// it early.
TEST(Document, ScanOfASubtreeMatchesTheWalk) {
  // Past the parser's depth limit, elements are linked but not opened.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<d>";
  deep += "x";
  const std::string docs[] = {
      "<a k='1' l='2'><b m='3'>t<c/>u</b><d><e><f/></e></d>v</a>",
      "<?pi x?><r>x</r>tail<s><t/></s>",
      "<a><b><c>1</c></b><d>2</d></a>3",
      "<a><x><b/></x><b/></a>",
      "<a><b>unclosed<c k='v'>more</a></b>text",
      deep,
  };
  using Calls = std::vector<std::pair<NodeId, NodeId>>;
  for (const std::string& xml : docs) {
    Document doc = parse(xml);
    std::vector<NodeId> scratch;
    for (NodeId top = 1; top < doc.node_count; ++top) {
      const NodeId end = subtree_end(doc, top);
      if (end == kNoNode) continue;
      for (std::size_t stop_after :
           {std::size_t{1}, std::size_t{3}, static_cast<std::size_t>(-1)}) {
        Calls walked, scanned;
        auto record = [&](Calls& calls) {
          return [&calls, stop_after](NodeId id, NodeId parent) {
            calls.emplace_back(id, parent);
            return calls.size() == stop_after;
          };
        };
        const bool walk_stopped = walk_descendants(
            doc.nodes, top, scratch,
            [visit = record(walked)](NodeId id, NodeId parent) {
              return visit(id, parent) ? WalkNext::Stop : WalkNext::Children;
            });
        const bool scan_stopped =
            scan_descendants(doc.nodes, top, end, scratch, record(scanned));
        EXPECT_EQ(scanned, walked) << xml << " from " << top;
        EXPECT_EQ(scan_stopped, walk_stopped) << xml << " from " << top;
      }
    }
  }
}

TEST(Document, NodeTextIsTheOwnValueOrTheStringValue) {
  struct Case {
    std::string xml;
    NodeId id;
    std::string expected;
  } cases[] = {
      {"<a k=\"v\">t</a>", 3, "v"},      // attribute: its value
      {"<a k=\"v\">t</a>", 2, "t"},      // one text child
      {"<a k=\"v\">t</a>", 4, "t"},      // the text node itself
      {"<a/>", 2, ""},                   // no children
      {"<a><b>x</b></a>", 2, "x"},       // one element child
      {"<a>x<b>y</b>z</a>", 2, "xyz"},   // text, then more
      {"<a><!--c-->x</a>", 2, "x"},      // a comment first
      {"<a>x<!--c--></a>", 2, "x"},      // a comment after
      {"<r>x</r>", kDocumentNode, "x"},  // the document node
  };
  for (const Case& c : cases) {
    Document doc = parse(c.xml);
    std::string storage = "stale";
    EXPECT_EQ(node_text(doc, c.id, storage), c.expected)
        << c.xml << " #" << c.id;
  }
}

TEST(Document, StringValueOfDeepTreeUsesNoRecursion) {
  std::string xml;
  for (int i = 0; i < 200; ++i) xml += "<d>" + std::to_string(i % 10);
  Document doc = parse(xml);
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += std::to_string(i % 10);
  EXPECT_EQ(string_value(doc, kDocumentNode), expected);
}

TEST(Document, ValueViewReadsSourceOrTextBuffer) {
  const std::string xml = "<a x=\"&lt;\">&lt;<![CDATA[&lt;]]></a>";
  Document raw = parse(xml);
  EXPECT_EQ(raw.value_view(3), "&lt;");  // attribute, from the source
  EXPECT_EQ(raw.value_view(4), "&lt;");  // text, from the source too
  EXPECT_EQ(raw.value_view(4).data(), xml.data() + 12);
  EXPECT_EQ(raw.value_view(2), "");  // element
  EXPECT_EQ(raw.value_view(2).data(), nullptr);
  EXPECT_TRUE(raw.text.empty());
  EXPECT_EQ(string_value(raw, 2), "&lt;&lt;");  // text and CDATA
  Document decoded =
      parse_document(xml.data(), xml.size(), {.decode_references = true});
  EXPECT_EQ(decoded.value_view(3), "<");  // both decoded into the buffer
  EXPECT_EQ(decoded.value_view(4), "<");
  EXPECT_EQ(decoded.value_view(4).data(), decoded.text.data() + 1);
  EXPECT_EQ(decoded.value_view(5), "&lt;");  // CDATA: literal, in place
  EXPECT_EQ(string_value(decoded, 2), "<&lt;");
}

TEST(Document, CharacterScanCoversSourceAndDecodedValues) {
  struct Case {
    const char* xml;
    bool decode;
    bool valid;
    std::uint32_t max;
  } cases[] = {
      {"<a x=\"1\">t</a>", false, true, 'x'},
      {"<a>\xC3\xA9</a>", false, true, 0xE9},
      // A reference to a character beyond the source's own, once decoded,
      // lies only in the text buffer.
      {"<a>&#x4E2D;</a>", false, true, 0x78},
      {"<a>&#x4E2D;</a>", true, true, 0x4E2D},
      {"<a>\xFF&#x4E2D;</a>", true, false, 0},  // max: no meaning
  };
  for (const Case& c : cases) {
    const std::string xml = c.xml;
    const Document doc =
        parse_document(xml.data(), xml.size(), {.decode_references = c.decode});
    const Utf8Scan& scan = character_scan(doc);
    EXPECT_EQ(scan.valid, c.valid) << c.xml;
    if (c.valid) {
      EXPECT_EQ(scan.max, c.max) << c.xml;
    }
    EXPECT_EQ(&character_scan(doc), &scan) << c.xml;  // made once
  }
}

TEST(Document, ElementCountCountsEveryDepth) {
  EXPECT_EQ(parse("").element_count(), 0u);
  EXPECT_EQ(parse("<a><b/><c><b/></c></a>").element_count(), 4u);
  EXPECT_EQ(parse("<a/><b/>").element_count(), 2u);
  EXPECT_EQ(parse("<a x='1'>t</a>").element_count(), 1u);
}

TEST(Document, MoveTakesOverAndEmptiesTheSource) {
  std::string xml = "<a>" + std::string(70000, 'x') + "</a>";
  Document a = parse(xml);
  Document b;
  b = std::move(a);
  EXPECT_EQ(a.nodes, nullptr);
  EXPECT_EQ(a.node_count, 0u);
  EXPECT_TRUE(a.long_values.empty());
  EXPECT_EQ(b.root, 2u);
  EXPECT_EQ(string_value(b, b.root).size(), 70000u);
  Document c(std::move(b));
  EXPECT_EQ(c.element_count(), 1u);
}

}  // namespace
}  // namespace morvaxel
