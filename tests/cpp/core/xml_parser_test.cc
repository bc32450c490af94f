// The parser's recovery rules, as tables of input and the tree it yields.
#include "core/xml_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/invariants.h"

namespace morvaxel {
namespace {

using testing::check_invariants;
using testing::dump_tree;

struct TreeCase {
  std::string xml;
  std::string tree;  // dump_tree form
  NodeId root;
  std::size_t node_count;
};

Document parse(const std::string& xml) {
  return parse_document(xml.data(), xml.size());
}

const TreeCase kTreeCases[] = {
    // Empty and text-only input.
    {"", "", 0, 2},
    {"<", "", 0, 2},
    {"abc<", "\"abc\"", 0, 3},
    {"abc", "\"abc\"", 0, 3},
    // Ordinary structure; ids in document order.
    {"<a><b/>t</a>", "a[b[],\"t\"]", 2, 5},
    {"<a/><b/>", "a[],b[]", 2, 4},
    {"<?xml version=\"1.0\"?>\n<r/>", "\"\n\",r[]", 3, 4},
    {"<a>&amp;</a>", "a[\"&amp;\"]", 2, 4},
    // CDATA sections are kept as written, markup and references included.
    {"<a>x<![CDATA[y]]>z</a>", "a[\"x\",<![CDATA[y]]>,\"z\"]", 2, 6},
    {"<a><![CDATA[<b>&amp;]]]></a>", "a[<![CDATA[<b>&amp;]]]>]", 2, 4},
    {"<a><![CDATA[]]></a>", "a[<![CDATA[]]>]", 2, 4},
    {"<![CDATA[x]]><r/>", "<![CDATA[x]]>,r[]", 3, 4},
    // Skipped constructs.
    {"<a>x<!--c-->y</a>", "a[\"x\",\"y\"]", 2, 5},
    {"<!-- a -- b --><r/>", "r[]", 2, 3},
    {"<!-->", "", 0, 2},
    {"<!-->x-->y", "\"y\"", 0, 3},
    {"<!--", "", 0, 2},
    {"<a><!--x", "a[]", 2, 3},
    {"<a><![CDATA[x", "a[]", 2, 3},
    {"<a><?pi", "a[]", 2, 3},
    {"<a><?pi x?>t</a>", "a[\"t\"]", 2, 4},
    {"<!DOCTYPE r [<!ENTITY e \"v\">]><r/>", "r[]", 2, 3},
    {"<!doctype r [<!ENTITY e \"v\">]><r/>", "r[]", 2, 3},
    {"<!Doctype r [<!ENTITY e \"v\">]><r/>", "\"]>\",r[]", 3, 4},
    {"<!DOCTYPE r [ <!-- ] --> ]><r/>", "\" ]>\",r[]", 3, 4},
    {"<!DOCTYPE r", "", 0, 2},
    {"<!x>t", "\"t\"", 0, 3},
    // Attributes.
    {"<a b='1' c=\"2\" d e=f/>", "a(b=1,c=2,d=,e=,f=)[]", 2, 8},
    {"<a b=\"1\"c=\"2\">", "a(b=1,c=2)[]", 2, 5},
    {"<a b = \"1\">", "a(b=1)[]", 2, 4},
    {"<a x=\"unterminated>text", "a(x=unterminated>text)[]", 2, 4},
    {"<a x=\"\"/>", "a(x=)[]", 2, 4},
    {"<a x=", "a(x=)[]", 2, 4},
    {"<a x", "a(x=)[]", 2, 4},
    {"<a ", "a[]", 2, 3},
    // Cut-short tags: junk becomes character data of the opened element.
    {"<a $x>t</a>", "a[\"$x>t\"]", 2, 4},
    {"<a b=\"1\" $>t", "a(b=1)[\"$>t\"]", 2, 5},
    {"<a/ >t", "a[],\" >t\"", 2, 4},
    {"<a/", "a[]", 2, 3},
    // Stray '<' swallows text up to the next '>'.
    {"<p>1 < 2</p><q/>", "p[\"1 \",q[]]", 2, 5},
    {"< a>x", "\"x\"", 0, 3},
    {"<1>", "", 0, 2},
    // End tags close the innermost element, whatever their name.
    {"</x><a/>", "a[]", 2, 3},
    {"<a></b></c>", "a[]", 2, 3},
    {"<a><b></a>c", "a[b[],\"c\"]", 2, 5},
    {"<a></a", "a[]", 2, 3},
    // The same with room after the end tag for a guess of where its '>' is:
    // a guess from the open element's name never changes the result.
    {"<abc></xyz>0123456789abcdef", "abc[],\"0123456789abcdef\"", 2, 4},
    {"<abc></a>x>0123456789abcdef", "abc[],\"x>0123456789abcdef\"", 2, 4},
    {"<abc></abc >0123456789abcdef", "abc[],\"0123456789abcdef\"", 2, 4},
    {"<abc></ab>c>0123456789abcdef", "abc[],\"c>0123456789abcdef\"", 2, 4},
    {"<abc></abcd>0123456789abcdef", "abc[],\"0123456789abcdef\"", 2, 4},
    {"<abc></abc 0123456789abcdef>t", "abc[],\"t\"", 2, 4},
    {"<a><bb></bb>t</a>0123456789abcdef", "a[bb[],\"t\"],\"0123456789abcdef\"",
     2, 6},
    {"<abcdefghijklmnopq></abcdefghijklmnopq>0123456789abcdef",
     "abcdefghijklmnopq[],\"0123456789abcdef\"", 2, 4},
    {"<abcdefghijklmno></abcdefghijklmno>0123456789abcdef",
     "abcdefghijklmno[],\"0123456789abcdef\"", 2, 4},
    {"</abc>0123456789abcdef<r/>", "\"0123456789abcdef\",r[]", 3, 4},
    // UTF-8 names are taken byte by byte.
    {"<\xc3\xa9 \xc3\xa0='1'/>", "\xc3\xa9(\xc3\xa0=1)[]", 2, 4},
};

TEST(XmlParser, BuildsTreeByRecoveryRules) {
  for (const TreeCase& c : kTreeCases) {
    Document doc = parse(c.xml);
    EXPECT_EQ(check_invariants(doc, c.xml.size()), "") << c.xml;
    EXPECT_EQ(dump_tree(doc), c.tree) << c.xml;
    EXPECT_EQ(doc.root, c.root) << c.xml;
    EXPECT_EQ(doc.node_count, c.node_count) << c.xml;
  }
}

TEST(XmlParser, RecordsFieldsOfEachKind) {
  std::string xml = "<r a=\"v\">t</r>";
  Document doc = parse(xml);
  ASSERT_EQ(doc.node_count, 5u);
  const Node& r = doc.node(2);
  EXPECT_EQ(r.kind, NodeKind::Element);
  EXPECT_EQ(r.name, xml.data() + 1);
  EXPECT_EQ(r.first_attribute, 3u);
  EXPECT_EQ(r.first_child, 4u);
  const Node& a = doc.node(3);
  EXPECT_EQ(a.kind, NodeKind::Attribute);
  EXPECT_EQ(a.flags & kValueInTextBuffer, 0);
  EXPECT_EQ(node_name_tag(a), name_tag("a", 1));
  EXPECT_EQ(node_name_tag(r), name_tag("r", 1));
  EXPECT_EQ(a.value_offset, 6u);  // first byte after the opening quote
  EXPECT_EQ(doc.value_view(a), "v");
  const Node& t = doc.node(4);
  EXPECT_EQ(t.kind, NodeKind::Text);
  EXPECT_EQ(t.flags, 0);  // read in place, like attribute values
  EXPECT_EQ(t.name, nullptr);
  EXPECT_EQ(t.name_length, 0u);
  EXPECT_EQ(doc.value_view(t).data(), xml.data() + 9);
  EXPECT_EQ(doc.source, xml.data());
  const Node& d = doc.node(kDocumentNode);
  EXPECT_EQ(d.kind, NodeKind::Document);
  EXPECT_EQ(d.first_child, 2u);
  EXPECT_EQ(d.name, nullptr);
}

// Decoded mode: the same tree, with references in text and attribute values
// decoded, and only the values that held an '&' moved to the text buffer.
TEST(XmlParser, DecodesReferencesOnRequest) {
  const struct {
    std::string xml;
    std::string tree;
  } cases[] = {
      {"<a>Fish &amp; chips</a>", "a[\"Fish & chips\"]"},
      {"<a x='&lt;&gt;&quot;&apos;&amp;'/>", "a(x=<>\"'&)[]"},
      {"<a>&#60;&#x3C;&#x3c;&#233;&#x1F600;</a>",
       "a[\"<<<\xC3\xA9\xF0\x9F\x98\x80\"]"},
      // Undeclared entities and references that are not whole stay as
      // written.
      {"<a>&nbsp;&amp &;&#;&#x;&#12a;&lt</a>",
       "a[\"&nbsp;&amp &;&#;&#x;&#12a;&lt\"]"},
      // References to characters XML does not allow stay as written too.
      {"<a>&#0;&#xD800;&#x110000;&#99999999999;&#xFFFE;</a>",
       "a[\"&#0;&#xD800;&#x110000;&#99999999999;&#xFFFE;\"]"},
      {"<a>&amp;amp;</a>", "a[\"&amp;\"]"},
      // CDATA content is literal, never decoded.
      {"<a><![CDATA[&amp;]]>&amp;</a>", "a[<![CDATA[&amp;]]>,\"&\"]"},
      // Junk that cuts a tag short becomes text, and is decoded as text.
      {"<a&amp; b&lt;='1'/>", "a[\"& b<='1'/>\"]"},
  };
  for (const auto& c : cases) {
    Document doc =
        parse_document(c.xml.data(), c.xml.size(), {.decode_references = true});
    EXPECT_EQ(check_invariants(doc, c.xml.size()), "") << c.xml;
    EXPECT_EQ(dump_tree(doc), c.tree) << c.xml;
    EXPECT_TRUE(doc.references_decoded);
    Document raw = parse(c.xml);
    EXPECT_EQ(raw.node_count, doc.node_count) << c.xml;
    for (NodeId id = 2; id < doc.node_count; ++id) {
      const bool has_amp = raw.value_view(id).find('&') != std::string::npos &&
                           doc.node(id).kind != NodeKind::CData;
      EXPECT_EQ((doc.node(id).flags & kValueInTextBuffer) != 0, has_amp)
          << c.xml << " #" << id;
    }
  }
}

TEST(XmlParser, OpensAtMost255Levels) {
  std::string xml;
  for (int i = 0; i < 300; ++i) xml += "<d>";
  Document doc = parse(xml);
  EXPECT_EQ(check_invariants(doc, xml.size()), "");
  // The first 255 nest one in another; the rest are siblings under the 255th.
  NodeId id = doc.root;
  for (int level = 1; level < 255; ++level) {
    ASSERT_NE(doc.node(id).first_child, kNoNode) << level;
    ASSERT_EQ(doc.node(doc.node(id).first_child).next_sibling, kNoNode)
        << level;
    id = doc.node(id).first_child;
  }
  int siblings = 0;
  for (NodeId c = doc.node(id).first_child; c; c = doc.node(c).next_sibling) {
    EXPECT_EQ(doc.node(c).first_child, kNoNode);
    ++siblings;
  }
  EXPECT_EQ(siblings, 45);
  EXPECT_EQ(doc.element_count(), 300u);
}

TEST(XmlParser, GrowsTheTableForManyNodes) {
  std::string xml = "<r>";
  for (int i = 0; i < 20000; ++i) xml += "<i a='1'/>";
  xml += "</r>";
  Document doc = parse(xml);
  EXPECT_EQ(check_invariants(doc, xml.size()), "");
  EXPECT_EQ(doc.node_count, 2u + 1 + 40000);
  EXPECT_EQ(doc.element_count(), 20001u);
}

TEST(XmlParser, KeepsLongValuesWhole) {
  std::string text(70000, 'x');
  std::string value(65535, 'v');
  std::string xml = "<a k=\"" + value + "\">" + text + "</a>";
  Document doc = parse(xml);
  EXPECT_EQ(check_invariants(doc, xml.size()), "");
  EXPECT_EQ(doc.value_view(3), value);
  EXPECT_EQ(doc.value_view(4), text);
  EXPECT_EQ(string_value(doc, doc.root), text);
}

TEST(XmlParser, RefusesInputOf4GiBBeforeReadingIt) {
  // The pointer is never dereferenced: the size check comes first.
  const char* data = "<a/>";
  EXPECT_THROW(parse_document(data, std::size_t{1} << 32), std::length_error);
  EXPECT_THROW(parse_document(data, ~std::size_t{0}), std::length_error);
}

TEST(XmlParser, ReadsNoByteBeyondSize) {
  // Every construct cut at every length must stay inside the given range;
  // under AddressSanitizer a read past the heap copy is caught.
  const std::string xml =
      "<?xml v?><!DOCTYPE r [<!E>]><r a=\"1\" b='2' c><s></s><!--c-->"
      "<![CDATA[x]]>t&amp;<e/></r>";
  for (std::size_t n = 0; n <= xml.size(); ++n) {
    std::vector<char> copy(xml.begin(), xml.begin() + n);
    Document doc = parse_document(copy.data(), n);
    EXPECT_EQ(check_invariants(doc, n), "") << n;
  }
}

}  // namespace
}  // namespace morvaxel
