// The writer's output rules, on parsed documents and on hand-built tables
// holding the kinds the parser never makes (comments, CDATA, PIs).
#include "writer/xml_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/xml_parser.h"

namespace morvaxel {
namespace {

// Parses and writes in one call. The declaration is off unless asked for, although XmlWriteOptions
// itself defaults to writing one, so the tables can list bare elements. The returned string
// outlives doc.
std::string write(const std::string& xml, bool pretty,
                  bool declaration = false) {
  Document doc = parse_document(xml.data(), xml.size());
  XmlWriteOptions options;
  options.pretty = pretty;
  options.xml_declaration = declaration;
  return XmlWriter(options).write_document(doc);
}

// Pretty output ends in a newline whenever an element is written; with no root element both
// outputs are empty.
struct Case {
  std::string xml;
  std::string compact;
  std::string pretty;
};

// One element child turns the whole content into a block. In the mixed case, "<p>" gets a newline,
// "Hi " is written without indent or newline, then come two spaces of indent, "<b>there</b>" and a
// newline, and "!" runs straight into "</p>". Text is never moved or trimmed, so pretty output of
// mixed content reads back with extra whitespace.
const Case kCases[] = {
    {"<a/>", "<a/>", "<a/>\n"},
    {"<a><b/></a>", "<a><b/></a>", "<a>\n  <b/>\n</a>\n"},
    {"<a>text</a>", "<a>text</a>", "<a>text</a>\n"},
    {"<a><b><c>x</c></b></a>", "<a><b><c>x</c></b></a>",
     "<a>\n  <b>\n    <c>x</c>\n  </b>\n</a>\n"},
    {"<p>Hi <b>there</b>!</p>", "<p>Hi <b>there</b>!</p>",
     "<p>\nHi   <b>there</b>\n!</p>\n"},
    {"<root><a x=\"1\">A > B</a><b/></root>",
     "<root><a x=\"1\">A &gt; B</a><b/></root>",
     "<root>\n  <a x=\"1\">A &gt; B</a>\n  <b/>\n</root>\n"},
    // Attribute quoting and escaping.
    {"<a t='say \"hi\"' u=\"it's\" v='a>b' w='1<2'/>",
     "<a t=\"say &quot;hi&quot;\" u=\"it&apos;s\" v=\"a>b\" w=\"1&lt;2\"/>",
     "<a t=\"say &quot;hi&quot;\" u=\"it&apos;s\" v=\"a>b\" w=\"1&lt;2\"/>\n"},
    {"<a b/>", "<a b=\"\"/>", "<a b=\"\"/>\n"},
    {"<a>x > y \"q\" 'a'</a>", "<a>x &gt; y \"q\" 'a'</a>",
     "<a>x &gt; y \"q\" 'a'</a>\n"},
    // References stay as written; a bare '&' is escaped.
    {"<a x='&amp;&#60;&#x3C;'>a &lt; b &#123; &#x1F; &name;</a>",
     "<a x=\"&amp;&#60;&#x3C;\">a &lt; b &#123; &#x1F; &name;</a>",
     "<a x=\"&amp;&#60;&#x3C;\">a &lt; b &#123; &#x1F; &name;</a>\n"},
    {"<a x='A&B'>R&D & &; &#; &#x; &#12 &1a; &a b;</a>",
     "<a x=\"A&amp;B\">R&amp;D &amp; &amp;; &amp;#; &amp;#x; &amp;#12 &amp;1a; "
     "&amp;a b;</a>",
     "<a x=\"A&amp;B\">R&amp;D &amp; &amp;; &amp;#; &amp;#x; &amp;#12 &amp;1a; "
     "&amp;a b;</a>\n"},
    {"<a>&</a>", "<a>&amp;</a>", "<a>&amp;</a>\n"},
    // CDATA sections come back as written, in text-only and block content.
    {"<a>x<![CDATA[<y> & ]]>z</a>", "<a>x<![CDATA[<y> & ]]>z</a>",
     "<a>x<![CDATA[<y> & ]]>z</a>\n"},
    {"<a><![CDATA[1]]><b/></a>", "<a><![CDATA[1]]><b/></a>",
     "<a>\n<![CDATA[1]]>  <b/>\n</a>\n"},
    // Only the root element is written.
    {"<a/><b/>", "<a/>", "<a/>\n"},
    {"lead<a>x</a>trail", "<a>x</a>", "<a>x</a>\n"},
    {"abc", "", ""},
    // Whitespace text is written like any other text.
    {"<a>\n  <b/>\n</a>", "<a>\n  <b/>\n</a>", "<a>\n\n    <b/>\n\n</a>\n"},
};

TEST(XmlWriter, WritesCompactAndPretty) {
  for (const Case& c : kCases) {
    EXPECT_EQ(write(c.xml, false), c.compact) << c.xml;
    EXPECT_EQ(write(c.xml, true), c.pretty) << c.xml;
  }
}

// In a decoded document every '&' is a character of its own, so each is
// escaped, and the output read back in decoded mode gives the same values.
TEST(XmlWriter, EscapesEveryAmpersandOfDecodedValues) {
  // In the first case the attribute decodes to "&lt;", whose '&' is escaped again to give
  // "&amp;lt;". "&nbsp;" is not resolved by decoding, so it too gets its '&' escaped. CDATA
  // content is not escaped at all.
  const struct {
    std::string xml;
    std::string compact;
  } cases[] = {
      {"<a x='&amp;lt;'>&amp;amp; &lt;&#38;</a>",
       "<a x=\"&amp;lt;\">&amp;amp; &lt;&amp;</a>"},
      {"<a x='&quot;&apos;'>&nbsp;&#x3e;</a>",
       "<a x=\"&quot;&apos;\">&amp;nbsp;&gt;</a>"},
      {"<a><![CDATA[&amp;]]></a>", "<a><![CDATA[&amp;]]></a>"},
  };
  XmlWriteOptions options;
  options.pretty = false;
  options.xml_declaration = false;
  for (const auto& c : cases) {
    const ParseOptions decode{.decode_references = true};
    Document doc = parse_document(c.xml.data(), c.xml.size(), decode);
    std::string out = XmlWriter(options).write_document(doc);
    EXPECT_EQ(out, c.compact) << c.xml;
    Document again = parse_document(out.data(), out.size(), decode);
    // Stops here on a mismatch, because the loop below uses the ids of doc to index again.
    ASSERT_EQ(again.node_count, doc.node_count) << c.xml;
    // Ids 0 and 1 are no node and the document node, so the values to compare start at the root
    // element.
    for (NodeId id = 2; id < doc.node_count; ++id) {
      EXPECT_EQ(again.value_view(id), doc.value_view(id)) << c.xml;
    }
  }
}

TEST(XmlWriter, DeclarationFollowsOptions) {
  EXPECT_EQ(write("<a/>", false, true),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>");
  EXPECT_EQ(write("<a/>", true, true),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>\n");
  // Without a root element the declaration and its newline are still written.
  EXPECT_EQ(write("abc", true, true),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  std::string xml = "<a/>";
  Document doc = parse_document(xml.data(), xml.size());
  // xml_declaration stays unset here, which shows that its default is on.
  XmlWriteOptions options;
  options.pretty = false;
  options.encoding = "ISO-8859-1";
  EXPECT_EQ(XmlWriter(options).write_document(doc),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>");
}

TEST(XmlWriter, OptionsNotReachableFromPython) {
  // The bare '<' ends the text of c, so only "1 " reaches the writer and the expected outputs lack
  // the rest. The attribute value holds a raw quote to show that nothing is escaped when escape is
  // off.
  std::string xml = "<a><b/><c x='\"&amp;'>1 < 2 &amp;</c></a>";
  Document doc = parse_document(xml.data(), xml.size());
  XmlWriteOptions options;
  options.pretty = false;
  options.xml_declaration = false;
  options.self_close_empty = false;
  options.escape = false;
  EXPECT_EQ(XmlWriter(options).write_document(doc),
            "<a><b></b><c x=\"\"&amp;\">1 </c></a>");
  options.pretty = true;
  // The indent string is repeated once per level, so any string can serve, here a single tab.
  options.indent = std::string(1, '\t');
  EXPECT_EQ(XmlWriter(options).write_document(doc),
            "<a>\n\t<b></b>\n\t<c x=\"\"&amp;\">1 </c>\n</a>\n");
}

TEST(XmlWriter, NestedElementStartsAtDepthZero) {
  std::string xml = "<a><b><c/></b></a>";
  Document doc = parse_document(xml.data(), xml.size());
  XmlWriteOptions options;
  std::string out;
  // Node 3 is b, after the document (1) and a (2). Indentation follows the depth passed in, not
  // the node's place in the tree: depth 0 starts at the margin although b is nested, and depth 2
  // starts four spaces in.
  XmlWriter(options).write_node(doc, 3, out, 0);
  EXPECT_EQ(out, "<b>\n  <c/>\n</b>\n");
  out.clear();
  XmlWriter(options).write_node(doc, 3, out, 2);
  EXPECT_EQ(out, "    <b>\n      <c/>\n    </b>\n");
}

// A table holding every kind, built by hand:
// <r>[comment "c"][cdata "<x>"][pi "t" "d"][pi "e" ""][text "&"]</r>
class HandBuilt : public ::testing::Test {
 protected:
  void SetUp() override {
    // Eight slots for seven nodes, as id 0 means no node.
    doc.node_capacity = doc.node_count = 8;
    // Zeroed records matter: every link that is not set below reads as 0, which ends a chain.
    doc.nodes = static_cast<Node*>(std::calloc(8, sizeof(Node)));
    doc.source = source;
    // The values are slices of this string by offset and length: "c" at 0, "<x>" at 1, "d" at 4
    // and "&" at 5. Changing it means changing the offsets in the set calls.
    text = "c<x>d&";
    doc.text.assign(text.begin(), text.end());
    doc.nodes[1].kind = NodeKind::Document;
    doc.nodes[1].first_child = 2;
    doc.root = 2;
    set(2, NodeKind::Element, "r", 0, 0, 3);
    set(3, NodeKind::Comment, "", 0, 1, 4);
    set(4, NodeKind::CData, "", 1, 3, 5);
    set(5, NodeKind::ProcessingInstruction, "t", 4, 1, 6);
    set(6, NodeKind::ProcessingInstruction, "e", 0, 0, 7);
    set(7, NodeKind::Text, "", 5, 1, 0);
    doc.nodes[2].first_child = 3;
  }
  // Fills all but the child link, which SetUp sets itself. The name pointer is stored without a
  // copy, so pass literals; a next of 0 ends the sibling chain.
  void set(NodeId id, NodeKind kind, const char* name, std::uint32_t offset,
           std::uint16_t length, NodeId next) {
    Node& n = doc.nodes[id];
    n.kind = kind;
    n.name = name;
    n.name_length = static_cast<std::uint32_t>(std::strlen(name));
    n.value_offset = offset;
    n.value_length = length;
    // Makes value_offset count from the start of doc.text rather than from doc.source.
    n.flags = kValueInTextBuffer;
    n.next_sibling = next;
  }
  // Hides the free function of the same name inside this fixture's tests, and writes one node by
  // id at depth 0.
  std::string write(NodeId id, bool pretty) {
    XmlWriteOptions options;
    options.pretty = pretty;
    std::string out;
    XmlWriter(options).write_node(doc, id, out, 0);
    return out;
  }

  const char* source = "";
  std::string text;
  Document doc;
};

TEST_F(HandBuilt, WritesEveryKind) {
  // Text-only content: a CDATA child is written as a section, every other
  // child's value goes through text escaping.
  EXPECT_EQ(write(2, false), "<r>c<![CDATA[<x>]]>d&amp;</r>");
  EXPECT_EQ(write(3, false), "<!--c-->");
  EXPECT_EQ(write(3, true), "<!--c-->\n");
  // Unlike comments and PIs, a CDATA section or text gets no newline in pretty mode, even when
  // written alone.
  EXPECT_EQ(write(4, true), "<![CDATA[<x>]]>");
  EXPECT_EQ(write(5, true), "<?t d?>\n");
  EXPECT_EQ(write(6, false), "<?e?>");
  EXPECT_EQ(write(7, true), "&amp;");
  EXPECT_EQ(write(1, true), "");
}

TEST_F(HandBuilt, IndentsCommentsAndPisInBlockContent) {
  doc.nodes[7].kind = NodeKind::Element;  // makes the content a block
  // The record was a nameless text node, so it needs a name to be written as a tag. Its old value
  // "&" does not appear in the output.
  doc.nodes[7].name = "e";
  doc.nodes[7].name_length = 1;
  EXPECT_EQ(
      write(2, true),
      "<r>\n  <!--c-->\n<![CDATA[<x>]]>  <?t d?>\n  <?e?>\n  <e/>\n</r>\n");
}

TEST(XmlWriter, AttributeAndDocumentNodesWriteNothing) {
  std::string xml = "<a x='1'/>";
  Document doc = parse_document(xml.data(), xml.size());
  std::string out;
  // Node 3 is the attribute x. All three calls share one string, so a single check covers them.
  XmlWriter(XmlWriteOptions{}).write_node(doc, 3, out, 0);
  XmlWriter(XmlWriteOptions{}).write_node(doc, kDocumentNode, out, 0);
  XmlWriter(XmlWriteOptions{}).write_node(doc, kNoNode, out, 0);
  EXPECT_EQ(out, "");
}

TEST(XmlWriter, EscapeFunctions) {
  EXPECT_EQ(escape_text("<a href=\"x\">&amp; & '</a>"),
            "&lt;a href=\"x\"&gt;&amp; &amp; '&lt;/a&gt;");
  // Attributes escape both quotes but leave '>', the reverse of text. In both, a complete
  // reference such as "&#9;" is kept while a lone '&' is escaped.
  EXPECT_EQ(escape_attribute("<\"'>&#9;&"), "&lt;&quot;&apos;>&#9;&amp;");
  EXPECT_EQ(escape_text("\t\n\r"), "\t\n\r");
}

}  // namespace
}  // namespace morvaxel

namespace morvaxel {
namespace {

void grow_string_sink(ByteSink& sink, std::size_t needed) {
  auto* s = static_cast<std::string*>(sink.context);
  // Doubling keeps the number of calls low, and needed wins when doubling is too little: from 1
  // byte, a need of 5 gives 5, then a need of 6 gives 10. resize keeps the bytes already written.
  s->resize(std::max(needed, s->size() * 2));
  // resize may move the buffer, so the pointer must be taken again.
  sink.data = s->data();
  sink.capacity = s->size();
}

// Short names and values go through a faster path into a ByteSink when 16
// bytes can be read at them; the output must match the std::string path
// whether they can (padding after the document) or not (the value ends the
// input), with an escape at every position of a short value.
TEST(XmlWriter, ByteSinkMatchesStringForShortPiecesAnywhere) {
  // Lengths 1 to 17 fall on both sides of the 16-byte read.
  for (std::size_t length = 1; length < 18; ++length) {
    // The last round, at == length, leaves the value without a special character.
    for (std::size_t at = 0; at <= length; ++at) {
      std::string v(length, 'v');
      // Cycles through the five characters by position, so at 7 gives '&'. A '<' may be parsed as
      // markup, which does no harm because both writers get the same document.
      if (at < length) v[at] = "<>&\"'"[at % 5];
      for (const char* pad : {"", "                "}) {
        // The attribute is double-quoted, so a value with '"' in it would end early and "q" stands
        // in. The closing tag of the root is left out on purpose, so that without padding the last
        // v ends the input.
        const std::string xml = "<e" + std::string(length, 'm') + " a=\"" +
                                (v.find('"') == std::string::npos ? v : "q") +
                                "\"><n>" + v + "</n>" + v + pad;
        Document doc = parse_document(xml.data(), xml.size());
        XmlWriteOptions options;
        options.pretty = false;
        XmlWriter writer(options);
        const std::string expected = writer.write_document(doc);
        // One byte of room makes the sink grow almost at once, so growth is tested along with the
        // output.
        std::string buffer(1, '\0');
        ByteSink sink;
        sink.data = buffer.data();
        sink.capacity = buffer.size();
        sink.grow = &grow_string_sink;
        sink.context = &buffer;
        writer.write_document(doc, sink);
        // Uses sink.size, since the buffer is usually longer than what was written.
        EXPECT_EQ(std::string(sink.data, sink.size), expected) << xml;
      }
    }
  }
}

}  // namespace
}  // namespace morvaxel
