// Line numbers of nodes, counted from the source text on request.
#include "core/source_line.h"

#include <gtest/gtest.h>

#include <string>

#include "core/xml_parser.h"

namespace morvaxel {
namespace {

TEST(SourceLine, LineAtCountsEachKindOfLineEndOnce) {
  struct Case {
    std::string text;
    std::size_t offset;
    std::size_t line;
  } cases[] = {
      {"", 0, 1},
      {"abc", 2, 1},
      {"a\nb", 2, 2},
      {"a\nb", 1, 1},           // the break itself ends line 1
      {"a\r\nb", 3, 2},         // CR LF is one break
      {"a\r\n\r\nb", 5, 3},     // two of them
      {"a\rb\rc", 4, 3},        // lone CRs, old Mac line ends
      {"a\r\rb\n\r\nc", 7, 5},  // all kinds mixed
      {"a\r", 2, 2},            // a CR at the very end
      {"a\nb\nc", 99, 3},       // past the end: the whole text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line_at(c.text, c.offset), c.line) << c.text << " @" << c.offset;
  }
}

TEST(SourceLine, NodesStartWhereTheirNameOrTextIs) {
  // 1 document, 2 r, 3 text "\n", 4 a, 5 x (attribute), 6 text, 7 b,
  // 8 CDATA, 9 text.
  const std::string xml =
      "<r>\r\n<a\n x='1'>t\n</a><b\r/><![CDATA[\nc]]>\ntail</r>";
  Document doc = parse_document(xml.data(), xml.size());
  struct Case {
    NodeId id;
    std::size_t line;
  } cases[] = {
      {kNoNode, 0}, {kDocumentNode, 0},
      {2, 1},       {3, 1},
      {4, 2},       {5, 3},
      {6, 3},       {7, 4},
      {8, 5},       {9, 6},
      {999, 0},  // out of range
  };
  for (const Case& c : cases) {
    EXPECT_EQ(source_line(doc, c.id), c.line) << "#" << c.id;
  }
}

TEST(SourceLine, DecodedValuesHaveNoPlaceInTheSource) {
  const std::string xml = "<r>\n&amp;</r>";
  Document doc =
      parse_document(xml.data(), xml.size(), {.decode_references = true});
  EXPECT_EQ(source_line(doc, 2), 1u);  // the element's name stays in place
  EXPECT_EQ(source_line(doc, 3), 0u);  // its text was decoded into a copy
}

}  // namespace
}  // namespace morvaxel
