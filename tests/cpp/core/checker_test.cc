// The checker's scanning rules and messages, as tables of input and the
// messages it yields, plus real documents and broken copies of them.
#include "core/checker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvaxel {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::PrintToString;

struct Case {
  std::string xml;
  std::vector<std::string> messages;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_THAT(check_well_formed(c.xml), ElementsAreArray(c.messages))
        << "input: " << PrintToString(c.xml);
  }
}

std::string unclosed(const std::string& name) {
  return "Unclosed tag: <" + name + ">";
}
std::string stray(const std::string& name) {
  return "End tag </" + name + "> without matching start tag";
}
std::string mismatch(const std::string& open, const std::string& got) {
  return "Mismatched tags: expected </" + open + ">, got </" + got + ">";
}

TEST(Checker, PairsTagsByExactName) {
  expect_cases({
      {"", {}},
      {"just text, no markup", {}},
      {"<a/>", {}},
      {"<a></a>", {}},
      {"<a ></a >", {}},
      {"<a><b/><b></b></a><c/>", {}},
      {"</a>", {stray("a")}},
      {"</>", {stray("")}},
      {"<a></a></a>", {stray("a")}},
      {"<a>", {unclosed("a")}},
      // Unclosed tags come innermost first.
      {"<a><b>", {unclosed("b"), unclosed("a")}},
      // A mismatch still closes the innermost tag.
      {"<a><b></a>", {mismatch("b", "a"), unclosed("a")}},
      {"<a><b></a></a>", {mismatch("b", "a")}},
      {"<A></a>", {mismatch("A", "a")}},
      // Bytes outside ASCII are compared and reported as they are.
      {"<\xC3\xA9t\xC3\xA9></\xC3\xA9t\xC3\xA9>", {}},
      {"<\xC3\xA9><\xFF>", {unclosed("\xFF"), unclosed("\xC3\xA9")}},
  });
}

TEST(Checker, NamesEndAtTheirOwnDelimiters) {
  expect_cases({
      // The six whitespace bytes end a name; other control bytes do not.
      {"<a\t></a\n>", {}},
      {"<a\v></a\f>", {}},
      {"<a\r></a >", {}},
      {"<a\x1C></a>", {mismatch("a\x1C", "a")}},
      // '/' ends a start tag's name but belongs to an end tag's.
      {"<a></a/>", {mismatch("a", "a/")}},
      // Quotes and '<' are name bytes.
      {"<a\"b></a\"b>", {}},
      {"<a<b></a<b>", {}},
      // An empty start tag name is never pushed.
      {"< a></a>", {stray("a")}},
      {"<></a>", {stray("a")}},
      {"<\t/>", {}},
  });
}

TEST(Checker, EndsStartTagsOutsideQuotedValues) {
  expect_cases({
      {"<a href=\"x/y\"></a>", {}},
      {"<a t='/>'></a>", {}},
      {"<a t=\"1>2\"><b></a>", {mismatch("b", "a"), unclosed("a")}},
      {"<a t=\"/\"/><b></b>", {}},
      // Each quote kind closes only on its own kind.
      {"<a s='\"/>' d=\"'/>\"></a>", {}},
      // A quote never closed runs to the end: the tag counts as open.
      {"<r><a t=\"x></a></r>", {unclosed("a"), unclosed("r")}},
      {"<r><a t='x>", {unclosed("a"), unclosed("r")}},
      // "/>" closes; a '/' before anything else drops the tag and the scan
      // goes on right after it.
      {"<a/ ></a>", {stray("a")}},
      {"<a/<b>", {unclosed("b")}},
      {"<r><a/", {unclosed("r")}},
      // A start tag cut off by the end of the input still counts as open.
      {"<r><a", {unclosed("a"), unclosed("r")}},
      {"<r><a x", {unclosed("a"), unclosed("r")}},
      {"<r>< ", {unclosed("r")}},
  });
}

TEST(Checker, SkipsMarkupThatHoldsNoTags) {
  expect_cases({
      // Processing instructions run to the first "?>"; "<?>" is whole.
      {"<?xml version=\"1.0\"?><a/>", {}},
      {"<?pi <a> ?><b>", {unclosed("b")}},
      {"<?><a>", {unclosed("a")}},
      // Comments open with "<!-" and run to the first "-->" after it.
      {"<!-- <a> --><b/>", {}},
      {"<!- > <a> --><b>", {unclosed("b")}},
      {"<!---><a>", {unclosed("a")}},
      {"<!--><a>--><b>", {unclosed("b")}},
      // CDATA sections run to the first "]]>".
      {"<a><![CDATA[</b>]]></a>", {}},
      {"<a><![CDATA[]]></a>", {}},
      {"<a><![CDATA[x]]]></a>", {}},
      // A document type declaration ends, as in the parser, at the first
      // '>' outside brackets, so its internal subset is never read as tags.
      {"<!DOCTYPE r [<!ENTITY e \"v\">]><r></r>", {}},
      {"<!DOCTYPE r [<!ENTITY e \"<b>x</b>\">]><r/>", {}},
      {"<!DOCTYPE r [<!-- > <x> -->]><r/>", {}},
      {"<!doctype r [<!ENTITY e 'v'> <x> ]><r></r>", {}},
      {"<!DOCTYPE r [[]]]><r></r>", {}},
      // Other spellings and other declarations run to the first '>'.
      {"<!Doctype r [<!ENTITY e 'v'> <x> ]><r></r>", {unclosed("x")}},
      {"<!ELEMENT r [<!E> <x> ]><r></r>", {unclosed("x")}},
      {"<a><![CDAT[</b>]]></a>", {}},
      {"<!><a></a>", {}},
  });
}

TEST(Checker, StopsAtUnterminatedConstructs) {
  expect_cases({
      {"<a></a><", {}},
      {"<a><", {unclosed("a")}},
      {"<a><?pi </a>", {unclosed("a")}},
      {"<a><?", {unclosed("a")}},
      {"<a><!-- </a>", {unclosed("a")}},
      {"<a><!-", {unclosed("a")}},
      {"<a><!-->", {unclosed("a")}},
      {"<a><![CDATA[</a>]]", {unclosed("a")}},
      {"<a><![CDATA[", {unclosed("a")}},
      {"<a><!DOCTYPE </a>", {unclosed("a")}},
      {"<a><!DOCTYPE r [ > </a>", {unclosed("a")}},
      {"<a><!", {unclosed("a")}},
      // An end tag cut off still closes, then the scan stops.
      {"<a><b></b", {unclosed("a")}},
      {"<a></b", {mismatch("a", "b")}},
      {"<a></", {mismatch("a", "")}},
      {"</a", {stray("a")}},
  });
}

// A stack as deep as the input allows: nothing is capped or recursive.
TEST(Checker, HandlesDeepNesting) {
  constexpr int kDepth = 100000;
  std::string xml;
  for (int i = 0; i < kDepth; ++i) xml += "<d>";
  for (int i = 0; i < kDepth; ++i) xml += "</d>";
  EXPECT_THAT(check_well_formed(xml), IsEmpty());
  xml.resize(xml.size() - 4);
  EXPECT_THAT(check_well_formed(xml), ElementsAreArray({unclosed("d")}));
}

const char kPage[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" lang="en">
  <head>
    <meta charset="utf-8"/>
    <title>Release notes &amp; changes</title>
    <link rel="stylesheet" href="/static/site.css" />
    <script type="text/javascript"><![CDATA[
      if (a < b && b > c) { document.write("</p>"); }
    ]]></script>
  </head>
  <body class='main'>
    <!-- navigation: <nav> is generated -->
    <p title="a > b">See <a href="https://example.org/a/b?x=1&amp;y=2">this</a>.</p>
    <img src="/img/logo.png" alt="1/2"/>
    <br/>
    <?render mode="fast"?>
  </body>
</html>
)";

const char kFeed[] = R"(<?xml version="1.0"?>
<rss version="2.0">
<channel>
  <title>News</title>
  <item>
    <title>First</title>
    <link>http://example.com/1</link>
    <description><![CDATA[<b>bold</b> text]]></description>
  </item>
  <item>
    <title>Second</title>
    <guid isPermaLink='false'>tag:example.com,2024:2</guid>
  </item>
</channel>
</rss>
)";

std::string replace_first(std::string text, const std::string& from,
                          const std::string& to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Checker, AcceptsRealDocuments) {
  EXPECT_THAT(check_well_formed(kPage), IsEmpty());
  EXPECT_THAT(check_well_formed(kFeed), IsEmpty());
}

TEST(Checker, ReportsBreaksInRealDocuments) {
  expect_cases({
      {replace_first(kPage, "</head>", ""),
       {mismatch("head", "html"), unclosed("html")}},
      {replace_first(kPage, "</html>", ""), {unclosed("html")}},
      {replace_first(kPage, "<br/>", "<br>"),
       {mismatch("br", "body"), mismatch("body", "html"), unclosed("html")}},
      {replace_first(kPage, "</a>.</p>", "</p>.</a>"),
       {mismatch("a", "p"), mismatch("p", "a")}},
      {replace_first(kPage, "-->", "->"), {unclosed("body"), unclosed("html")}},
      {replace_first(kFeed, "</item>", "</Item>"), {mismatch("item", "Item")}},
      {replace_first(kFeed, "<channel>", ""),
       {mismatch("rss", "channel"), stray("rss")}},
      {replace_first(kFeed, "]]>", "]>"),
       {unclosed("description"), unclosed("item"), unclosed("channel"),
        unclosed("rss")}},
  });
}

}  // namespace
}  // namespace morvaxel
