// Namespace resolution: scopes, defaults, re-bound prefixes and the table's
// lazy, once-only construction.
#include "core/namespaces.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/xml_parser.h"

namespace morvaxel {
namespace {

// "name={uri}" for every element and attribute in node order, "{}" for no
// namespace.
std::string dump(const Document& doc) {
  const NamespaceTable& table = namespace_table(doc);
  std::string out;
  for (NodeId id = kDocumentNode; id < doc.node_count; ++id) {
    const NodeKind kind = doc.nodes[id].kind;
    if (kind != NodeKind::Element && kind != NodeKind::Attribute) continue;
    if (!out.empty()) out += ' ';
    out += std::string(doc.name_view(id)) + "={" +
           std::string(table.uri(table.namespace_of(id))) + "}";
  }
  return out;
}

TEST(NamespaceTable, ResolvesEachNameThroughTheDeclarationsInScope) {
  struct Case {
    const char* xml;
    const char* expected;
  } cases[] = {
      // The default namespace applies to elements, never to attributes.
      {"<a xmlns='u'><b c='1'/></a>", "a={u} xmlns={X} b={u} c={}"},
      // xmlns='' undeclares the default below it.
      {"<a xmlns='u'><b xmlns=''><c/></b></a>",
       "a={u} xmlns={X} b={} xmlns={X} c={}"},
      // A prefix re-bound in a subtree, and back outside it.
      {"<p:a xmlns:p='u'><p:b xmlns:p='v'><p:c/></p:b><p:d/></p:a>",
       "p:a={u} xmlns:p={X} p:b={v} xmlns:p={X} p:c={v} p:d={u}"},
      // Two prefixes for one URI; a prefixed attribute.
      {"<a xmlns:p='u' xmlns:q='u'><p:b q:c='1'/></a>",
       "a={} xmlns:p={X} xmlns:q={X} p:b={u} q:c={u}"},
      // A declaration on an element counts for its own name, and is out of
      // scope for its following sibling.
      {"<r><p:a xmlns:p='u'/><p:b/></r>", "r={} p:a={u} xmlns:p={X} p:b={}"},
      // "xml" is always bound; an undeclared prefix resolves to nothing.
      {"<a xml:lang='en'><q:b/></a>",
       "a={} xml:lang={http://www.w3.org/XML/1998/namespace} q:b={}"},
      // References in a URI are decoded before comparison.
      {"<a xmlns='u?x=1&amp;y=2'/>", "a={u?x=1&y=2} xmlns={X}"},
      {"", ""},
  };
  for (const Case& c : cases) {
    const std::string xml = c.xml;
    const Document doc = parse_document(xml.data(), xml.size());
    std::string expected = c.expected;
    for (std::size_t at; (at = expected.find("{X}")) != std::string::npos;) {
      expected.replace(at, 3, "{" + std::string(kXmlnsNamespace) + "}");
    }
    EXPECT_EQ(dump(doc), expected) << xml;
  }
}

TEST(NamespaceTable, FindsOnlyUrisTheDocumentUses) {
  const std::string xml = "<a xmlns='u'/>";
  const Document doc = parse_document(xml.data(), xml.size());
  const NamespaceTable& table = namespace_table(doc);
  EXPECT_EQ(table.find(""), kNoNamespace);
  EXPECT_EQ(table.uri(table.find("u")), "u");
  EXPECT_EQ(table.find("v"), kAbsentNamespace);
}

TEST(NamespaceTable, IsBuiltOnceForConcurrentFirstCalls) {
  std::string xml = "<r xmlns='u'>";
  for (int i = 0; i < 2000; ++i) xml += "<p:e xmlns:p='v'/>";
  xml += "</r>";
  const Document doc = parse_document(xml.data(), xml.size());
  std::vector<const NamespaceTable*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = &namespace_table(doc); });
  }
  for (std::thread& t : threads) t.join();
  for (const NamespaceTable* table : seen) EXPECT_EQ(table, seen.front());
  EXPECT_EQ(&namespace_table(doc), seen.front());
}

}  // namespace
}  // namespace morvaxel
