// Column extraction: which rows are taken, how query columns read the first
// selected node, and how default columns are named, ordered and padded.
// Tables are compared as dumps: "name=cell|cell" per column joined by "; ",
// a missing cell written as "-".
#include "xpath/columns.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/xml_parser.h"

namespace morvaxel::xpath {
namespace {

std::string dump(const ColumnTable& table) {
  std::string out;
  for (const Column& column : table.columns) {
    if (!out.empty()) out += "; ";
    out += column.name + "=";
    for (std::size_t i = 0; i < column.cells.size(); ++i) {
      if (i != 0) out += "|";
      out += column.cells[i] ? std::string(*column.cells[i]) : "-";
    }
  }
  return out;
}

struct DefaultCase {
  const char* xml;
  const char* rows;
  DefaultColumns kind;
  const char* expected;
};

constexpr DefaultColumns kBoth = DefaultColumns::AttributesAndElements;
constexpr DefaultColumns kAttrs = DefaultColumns::AttributesOnly;
constexpr DefaultColumns kElems = DefaultColumns::ElementsOnly;

const DefaultCase kDefaultCases[] = {
    // Attributes first, then children; columns in first-seen order across
    // rows, missing cells where a row lacks one.
    {"<r><i id='1'><a>x</a></i><i id='2' k='v'><b>y</b></i></r>", "./*", kBoth,
     "id=1|2; a=x|-; k=-|v; b=-|y"},
    // A column that first appears in a later row is padded before it.
    {"<r><i/><i/><i c='3'/></r>", "i", kBoth, "c=-|-|3"},
    // Rows in the order the query gives them, repeats included.
    {"<r><i n='1'/><i n='2'/></r>", "i[2]|i", kBoth, "n=1|2"},
    // The row's own text becomes a column named after it, unless blank.
    {"<r><i>t<a>x</a></i><i>\n <a>y</a></i></r>", "i", kBoth, "i=t|-; a=x|y"},
    // A child's first text run only; a child that starts with an element or
    // is empty is missing; whitespace before an element is a value.
    {"<r><i><a>p<b/>q</a><c><b/></c><d/><e>\n<b/></e></i></r>", "i", kBoth,
     "a=p; c=-; d=-; e=\n"},
    // A repeated name keeps its first position and its last value; a child
    // named like an attribute overrides it.
    {"<r><i k='1'><a>x</a><b>y</b><a>z</a><k>2</k></i></r>", "i", kBoth,
     "k=2; a=z; b=y"},
    // Namespace prefixes are dropped and declarations are not attributes.
    {"<r xmlns:p='u'><p:i xmlns='d' xmlns:q='w' q:id='1'><p:a>x</p:a></p:i>"
     "</r>",
     "*", kBoth, "id=1; a=x"},
    // Only attributes, an empty one missing; only elements.
    {"<r><i id='1' e=''><a>x</a></i></r>", "i", kAttrs, "id=1; e=-"},
    {"<r><i id='1'>t<a>x</a></i></r>", "i", kElems, "a=x"},
    // Rows that are not elements give empty rows; no rows, no columns.
    {"<r><i id='1'/></r>", "i/@id|i", kBoth, "id=1|-"},
    {"<r><i id='1'/></r>", "zzz", kBoth, ""},
};

TEST(ExtractDefaultColumns, Table) {
  for (const DefaultCase& c : kDefaultCases) {
    const std::string xml = c.xml;
    const Document doc = parse_document(xml.data(), xml.size());
    const ColumnTable table = extract_default_columns(doc, c.rows, c.kind);
    EXPECT_EQ(dump(table), c.expected) << c.xml << " rows " << c.rows;
    for (const Column& column : table.columns) {
      EXPECT_EQ(column.cells.size(), table.row_count) << c.xml;
    }
  }
}

struct QueryCase {
  const char* query;
  const char* expected;  // cells of the three rows
};

// Rows: the three <i>; the second has mixed content, the third is empty.
const char kQueryXml[] =
    "<r><i id='1'><a>x</a><a>y</a><n><m>5</m></n></i>"
    "<i id='2'><a>p<b>q</b>r</a></i><i/></r>";

const QueryCase kQueryCases[] = {
    {"a", "x|pqr|-"},          // the first match, as a string-value
    {"@id", "1|2|-"},          // attributes
    {"a[2]", "y|-|-"},         // predicates
    {"n/m", "5|-|-"},          // deeper paths
    {"a/text()", "x|p|-"},     // text nodes
    {".", "xy5|pqr|"},         // the row itself; an empty element is ""
    {"count(a)", "-|-|-"},     // not a location path: selects nothing
    {"//a", "x|pqr|-"},        // descendants of the row, not of the document
    {"*[last()]", "5|pqr|-"},  // positions counted per row
    {"../i[2]/@id", "2|2|2"},  // steps may leave the row
};

TEST(ExtractColumns, QueryPerColumn) {
  const std::string xml = kQueryXml;
  const Document doc = parse_document(xml.data(), xml.size());
  std::vector<ColumnQuery> queries;
  for (const QueryCase& c : kQueryCases) {
    queries.push_back({c.query, c.query});
  }
  const ColumnTable table = extract_columns(doc, "i", queries);
  ASSERT_EQ(table.row_count, 3u);
  ASSERT_EQ(table.columns.size(), std::size(kQueryCases));
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    const Column& column = table.columns[c];
    EXPECT_EQ(column.name, kQueryCases[c].query);
    std::string cells;
    for (std::size_t i = 0; i < column.cells.size(); ++i) {
      if (i != 0) cells += "|";
      cells += column.cells[i] ? std::string(*column.cells[i]) : "-";
    }
    EXPECT_EQ(cells, kQueryCases[c].expected) << kQueryCases[c].query;
  }
}

TEST(ExtractColumns, NoRowsKeepsTheNamedColumns) {
  const std::string xml = "<r/>";
  const Document doc = parse_document(xml.data(), xml.size());
  const ColumnTable table = extract_columns(doc, "i", {{"a", "a"}});
  EXPECT_EQ(table.row_count, 0u);
  EXPECT_EQ(dump(table), "a=");
}

}  // namespace
}  // namespace morvaxel::xpath
