// The query engine: axes and their orders, node tests, predicate numbering,
// union splitting and merging, evaluation order and repeats of single paths,
// the nesting bound during evaluation, linear cost on large documents, and
// the values of expressions evaluated at top level.
#include "xpath/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "testing/node_names.h"
#include "testing/small_stack.h"
#include "testing/xpath_testing.h"
#include "xpath/compiler.h"

namespace morvaxel::xpath {
namespace {

using ::morvaxel::testing::Doc;
using ::morvaxel::testing::evaluate_step;
using ::morvaxel::testing::find_parent;
using ::morvaxel::testing::matches_node_test;
using ::morvaxel::testing::node_names;
using ::morvaxel::testing::run_measuring_stack;
using ::testing::ElementsAre;

// r(2) p(3) @k(4) @m(5) c1(6) c2(7) d(8) "t"(9) c3(10) q(11)
const char kAxesXml[] =
    "<r><p k=\"1\" m=\"2\"><c1/><c2><d/></c2>t<c3/></p><q/></r>";

TEST(Engine, AxesReachTheirNodesInAxisOrder) {
  const Doc d(kAxesXml);
  struct Case {
    const char* from;  // selects the context nodes, from r
    const char* query;
    const char* expected;
  } cases[] = {
      // Child and descendant: document order, text nodes included by node().
      {"p", "child::*", "c1 c2 c3"},
      {"p", "node()", "c1 c2 \"t\" c3"},
      {"p", "text()", "\"t\""},
      {".", "descendant::*", "p c1 c2 d c3 q"},
      {"p", "descendant::node()", "c1 c2 d \"t\" c3"},
      {"p", "descendant-or-self::*", "p c1 c2 d c3"},
      {"p", "descendant::*[1]", "c1"},
      {"p/c2/d", "descendant-or-self::node()", "d"},
      // Parent and ancestors, nearest first, up to the document node.
      {"//d", "parent::*", "c2"},
      {"//d", "..", "c2"},
      {".", "..", "/"},
      {".", "parent::node()", "/"},
      {".", "ancestor::node()", "/"},
      {".", "ancestor::*", ""},
      {"//d", "ancestor::*", "c2 p r"},
      {"//d", "ancestor::*[1]", "c2"},
      {"//d", "ancestor::node()", "c2 p r /"},
      {"//d", "ancestor-or-self::*", "d c2 p r"},
      {"/", "..", ""},
      {"/", "ancestor-or-self::node()", "/"},
      {"/", "child::node()", "r"},
      // Self: the principal kind is Element, whatever the node's kind.
      {"p/c2", "self::c2", "c2"},
      {"p/c2", "self::p", ""},
      {"p/text()", "self::text()", "\"t\""},
      {"p/text()", "self::*", ""},
      // Siblings: both in document order, so preceding-sibling's first
      // position is the farthest sibling.
      {"p/c1", "following-sibling::*", "c2 c3"},
      {"p/c2", "following-sibling::node()", "\"t\" c3"},
      {"p/c3", "preceding-sibling::*", "c1 c2"},
      {"p/c3", "preceding-sibling::*[1]", "c1"},
      {"p/c3", "preceding-sibling::node()", "c1 c2 \"t\""},
      {"p/c1", "preceding-sibling::node()", ""},
      // Attributes: in document order; they have no parent, and their
      // sibling chain is the element's later attributes.
      {"p", "@*", "@k @m"},
      {"p", "attribute::m", "@m"},
      {"p", "@K", ""},
      {"p/@k", "following-sibling::node()", "@m"},
      {"p/@k", "..", ""},
      {"p/@k", "ancestor::node()", ""},
      {"p/@k", "ancestor-or-self::node()", "@k"},
      {"p/@k", "preceding-sibling::node()", ""},
      {"p/@k", "self::node()", "@k"},
      {"p/@k", "self::k", ""},
      {"p/c1", "@*", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(d.names_from(c.from, c.query), c.expected)
        << "from " << c.from << ": " << c.query;
  }
}

TEST(Engine, NameTestsCompareWholeNamesByteForByte) {
  const Doc d("<r><p:c/><c/><C/><cc/><p:c x:y=\"1\" y=\"2\"/></r>");
  EXPECT_EQ(d.names("c"), "c");
  EXPECT_EQ(d.names("p:c"), "p:c p:c");
  EXPECT_EQ(d.names("C"), "C");
  EXPECT_EQ(d.names("*"), "p:c c C cc p:c");
  EXPECT_EQ(d.names("*/@y"), "@y");
  EXPECT_EQ(d.names("*/@x:y"), "@x:y");
  EXPECT_EQ(d.names("comment()"), "");
  // Names of one length with the same first and last bytes share a record
  // tag, so only their bytes tell them apart, across context nodes too.
  const Doc tags("<r><p><aba/><aca/><aba/></p><p><aca/>t<aba/></p></r>");
  EXPECT_EQ(tags.names("p/aba"), "aba aba aba");
  EXPECT_EQ(tags.names("p/aca"), "aca aca");
  EXPECT_EQ(tags.names("p/ada"), "");
}

// r(2) a#1(3) x#1(5) x#2(7) b(9) a#2(10)
const char kUnionXml[] =
    "<r><a id=\"1\"><x id=\"1\"/></a><x id=\"2\"/><b/><a id=\"2\"/></r>";

TEST(Engine, UnionMergesBranchesInDocumentOrderOnce) {
  const Doc d(kUnionXml);
  struct Case {
    const char* query;
    const char* expected;
  } cases[] = {
      {"a|b", "a#1 b a#2"},
      {"b|a", "a#1 b a#2"},
      {"a | a", "a#1 a#2"},
      {"//x|//x", "x#1 x#2"},
      {"a/..|a/..", "r"},
      {"/r|x", "r x#2"},
      // The split ignores "|" inside quotes and brackets, not parentheses.
      {"a[@id='2|x']", "a#2"},  // split, x#2 would join
      {"a[x|b]", "a#1"},        // split, b would join
      {"count(a|b)", "b"},      // "count(a" selects nothing
      // A stray "]" wraps the bracket depth, so no later "|" splits ...
      {"x|a]|b", "a#1 x#2 a#2"},
      // ... until a "[" brings it back to zero.
      {"x|a][|b", "a#1 x#2 b a#2"},
      // Branches are trimmed of blanks and line ends; empty ones vanish.
      {"a |\n b", "a#1 b a#2"},
      {"\r\na|b\t", "a#1 b a#2"},
      {"|", ""},
      {" | ", ""},
      {"a|", "a#1 a#2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(d.names(c.query), c.expected) << c.query;
  }
}

TEST(Engine, SinglePathKeepsEvaluationOrderAndRepeats) {
  const Doc d(kUnionXml);
  struct Case {
    const char* query;
    const char* expected;
  } cases[] = {
      {"a", "a#1 a#2"},
      // r's own x before the x inside a: each node's children are appended
      // in descendant-or-self order.
      {"//x", "x#2 x#1"},
      {"a/..", "r r"},
      {"a/../a", "a#1 a#2 a#1 a#2"},
      {"//a/..", "r r"},
      // Untrimmed: a line feed is no blank to the path parser, so nothing
      // is read and the context comes back.
      {"\na", "r"},
      {"", "r"},
      {" \t", "r"},
      {"/", "/"},
      {"/r", "r"},
      {".", "r"},
      {"r", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(d.names(c.query), c.expected) << c.query;
  }
}

TEST(Engine, PredicatesNumberTheirCandidatesAfresh) {
  const Doc d(
      "<r><a id=\"1\"/><a id=\"2\"><b/></a><a id=\"3\"><b/></a>"
      "<s><i id=\"1\"/><i id=\"2\"/></s><s><i id=\"3\"/></s></r>");
  struct Case {
    const char* query;
    const char* expected;
  } cases[] = {
      {"a[b][1]", "a#2"},  // the first of those with a b
      {"a[1][b]", ""},     // the first, if it has a b
      {"a[b][2]", "a#3"},
      {"a[position() > 1][1]", "a#2"},
      // A number selects the position it truncates to.
      {"a[2.9]", "a#2"},
      {"a[0]", ""},
      {"a[-1]", ""},
      {"a[0.5]", ""},
      {"a[number('x')]", ""},
      {"a[1 div 0]", ""},
      {"a[18446744073709551617]", ""},
      {"a[last()]", "a#3"},
      {"a[last() - 1]", "a#2"},
      {"a[position() = last()]", "a#3"},
      {"a[-position() = -2]", "a#2"},
      // Positions count per context node.
      {"s/i[1]", "i#1 i#3"},
      {"s/i[last()]", "i#2 i#3"},
      {"//i[1]", "i#1 i#3"},
      {"//i[2]", "i#2"},
      // Strings and node-sets by their truth.
      {"a['']", ""},
      {"a['0']", "a#1 a#2 a#3"},
      {"a[b]", "a#2 a#3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(d.names(c.query), c.expected) << c.query;
  }
}

TEST(Engine, PositionFreePredicatesFilterAsTheyGo) {
  // Nested a's, so walk order and document order differ; "and position() >
  // 0" makes a predicate positional, which filters the whole list at once.
  const Doc d(
      "<r><a id=\"1\"><a id=\"2\" k=\"x\"><b>7</b></a><b>3</b></a>"
      "<a id=\"3\" k=\"x\"><b>9</b><a id=\"4\"/></a>"
      "<s><a id=\"5\" k=\"y\"><b>5</b></a></s></r>");
  const char* predicates[] = {"@k = 'x'", "b > 4", "b", "not(b)",
                              "contains(@id, '3') or @k = 'y'"};
  const char* paths[] = {"//a[P]",    "a[P]",           "descendant::a[P]",
                         "//a[P][1]", "//a[P][last()]", "//a[P]/b",
                         "//*[P][P]", "s/a[P]"};
  for (const char* path : paths) {
    for (const char* p : predicates) {
      std::string streamed = path;
      std::string buffered = path;
      const std::string positional =
          "(" + std::string(p) + ") and position() > 0";
      for (std::size_t at; (at = streamed.find('P')) != std::string::npos;) {
        streamed.replace(at, 1, p);
      }
      for (std::size_t at; (at = buffered.find('P')) != std::string::npos;) {
        buffered.replace(at, 1, positional);
      }
      EXPECT_EQ(d.names(streamed), d.names(buffered)) << streamed;
    }
  }
  EXPECT_EQ(d.names("//a[b > 4]"), "a#3 a#2 a#5");  // walk order
}

TEST(Engine, DescendantNamesInOnePassKeepTheWalkOrder) {
  // "//a" reads the subtree once, meeting the matches in document order and
  // filtering each parent's group as a whole; a predicate on the
  // descendant-or-self step forces the walk that visits each node's
  // children, whose order and grouping are the reference. Each document
  // nests a's differently: side by side, within one another, inside an
  // earlier sibling of another a's parent, and only under dropped a's; the
  // last one mixes abc with axc, whose records look alike (same length,
  // same first and last byte) until their names are read.
  const char* documents[] = {
      "<r><a/>t<a/><b/><a id=\"1\"/></r>",
      "<r><a><a><a/></a></a><a/></r>",
      "<r><s><a id=\"1\"/></s><a/><s><a id=\"2\"/><a/></s></r>",
      "<r><a><b><a id=\"1\"/></b></a><a id=\"2\"/><c><a/></c></r>",
      "<r><s><b><a id=\"1\"/></b><a/></s><s><a id=\"2\"/></s></r>",
      "<r><s><a/><a id=\"1\"/><a id=\"2\"/></s><a/><a id=\"3\"/></r>",
      "<r><s><a><a/></a><a/></s><s><a id=\"1\"><a/></a><a id=\"2\"/></s></r>",
      "<r/>",
      "<r><s><axc/><abc id=\"1\"/><axc/><abc/></s><t><axc/></t>"
      "<s><axc/><abc id=\"2\"/><axc/><abc/><axc/></s></r>",
  };
  const char* queries[] = {
      "//a",         "//a[@id]",    "//a[not(@id)]", "//a/@id",
      "s//a",        "//s//a",      "//*",           "//text()",
      "//a//a",      "//a[1]",      "//a[last()]",   "//a[position() > 1]",
      "//a[@id][1]", "//a[1][@id]", "//*[2]",        "s//a[last()]",
      "//abc",       "//abc[1]",    "//abc[last()]", "//abc[2]",
      "//abc[@id]",  "//abc/..",    "//a/..",        "//a/../..",
      "//a/..[@id]", "s//a/..",
  };
  for (const char* xml : documents) {
    const Doc d(xml);
    for (const char* query : queries) {
      std::string reference = query;
      reference.replace(reference.rfind("//"), 2,
                        "/descendant-or-self::node()[true()]/");
      EXPECT_EQ(d.names(query), d.names(reference)) << xml << " " << query;
    }
  }
}

TEST(Engine, LeadingPositionTestsStopTheWalkWithTheSameResult) {
  // "and true()" hides the form that lets a step stop early, so each pair
  // compares the early stop with the full candidate list.
  const Doc d(
      "<r><a id=\"1\"><a id=\"2\"/><a id=\"3\"/></a><b/><a id=\"4\"/>"
      "<a id=\"5\"><a id=\"6\"/></a></r>");
  const char* predicates[] = {"position() < 3",
                              "position() = 1",
                              "1 = position()",
                              "1",
                              "position() < 2.5",
                              "position() <= 2",
                              "position() = 2",
                              "2 > position()",
                              "3 >= position()",
                              "2 = position()",
                              "position() < 1",
                              "position() < 0 div 0",
                              "position() <= 1e10",
                              "1.5",
                              "0",
                              "position() > 1",
                              "position() != 1",
                              "position() = last()"};
  const char* paths[] = {
      "a[P]",         "//a[P]",           "a/following-sibling::a[P]",
      "a[P][last()]", "descendant::a[P]", "a[following-sibling::a[P]/@id > 4]"};
  for (const char* path : paths) {
    for (const char* p : predicates) {
      std::string early = path;
      std::string full = path;
      early.replace(early.find('P'), 1, p);
      full.replace(full.find('P'), 1, "(" + std::string(p) + ") and true()");
      // A number is a position only on its own; "and" makes it a truth.
      if (std::string_view(p) == "1.5" || std::string_view(p) == "0" ||
          std::string_view(p) == "1") {
        full = path;
        full.replace(full.find('P'), 1,
                     "position() = floor(" + std::string(p) + ")");
      }
      EXPECT_EQ(d.names(early), d.names(full)) << early;
    }
  }
  EXPECT_EQ(d.names("//a[position() < 3]"), "a#1 a#4 a#2 a#3 a#6");
}

TEST(Engine, SimplePathsReadNodeByNodeWithTheSameResult) {
  // "[true()]" keeps a path's nodes but makes it build its node-set, so each
  // pair compares the node-by-node reading with the general one.
  const Doc d(
      "<r><a id=\"1\" k=\"5\"><b>3</b><b>x</b></a>"
      "<a id=\"2\" k=\"x\"><b>7</b>9</a><a id=\"3\"><b> 5 </b><c/></a>"
      "<a id=\"4\" k=\"\">12</a></r>");
  struct {
    const char* quick;
    const char* general;
  } cases[] = {
      {"b > 4", "b[true()] > 4"},
      {"4 < b", "4 < b[true()]"},
      {"b = 'x'", "b[true()] = 'x'"},
      {"b != 3", "b[true()] != 3"},
      {"b = @k", "b[true()] = @k"},
      {"@k = b", "@k = b[true()]"},
      {"b = @*", "b[true()] = @*"},
      {"c = ''", "c[true()] = ''"},
      {"contains(b, 'x')", "contains(b[true()], 'x')"},
      {"string(b) = '7'", "string(b[true()]) = '7'"},
      {"string-length(c) = 0", "string-length(c[true()]) = 0"},
  };
  for (const auto& c : cases) {
    const std::string quick = std::string("a[") + c.quick + "]";
    const std::string general = std::string("a[") + c.general + "]";
    EXPECT_EQ(d.names(quick), d.names(general)) << quick;
  }
  EXPECT_EQ(d.names("a[b > 4]"), "a#1 a#2 a#3");  // "x" > "4" as text
  // "." has no other spelling that builds a node-set.
  EXPECT_EQ(d.names("a[. > 10]"), "a#2 a#4");
  EXPECT_EQ(d.names("a[starts-with(., '3')]"), "a#1");
}

TEST(Engine, DocumentWithoutElementsHasContextZero) {
  const Doc d("abc");
  ASSERT_EQ(d.doc.root, kNoNode);
  EXPECT_EQ(d.names("*"), "");
  EXPECT_EQ(d.names("."), "#0");
  EXPECT_EQ(d.names(".."), "");
  EXPECT_EQ(d.names("ancestor-or-self::node()"), "#0");
  EXPECT_EQ(d.names("/"), "/");
  EXPECT_EQ(d.names("/node()"), "\"abc\"");
}

TEST(Engine, PathFromElementIgnoresAbsoluteFlag) {
  const Doc d(kUnionXml);
  const NodeId a1 = d.select("a")[0];
  auto from_a1 = [&](std::string_view text) {
    return node_names(d.doc,
                      evaluate_path(d.doc, {a1}, compile_location_path(text)));
  };
  EXPECT_EQ(from_a1("/x"), "x#1");
  EXPECT_EQ(from_a1("//x"), "x#1");
  EXPECT_EQ(from_a1("x|b"), "x#1");  // the parser stops at "|"
  EXPECT_EQ(from_a1(""), "a#1");
}

TEST(Engine, EvaluateStepAppendsPerContextNode) {
  const Doc d(kUnionXml);
  Step child_x;
  child_x.test_name = "x";
  // a#1 twice, then r: a repeated context node is processed again.
  EXPECT_EQ(node_names(d.doc, evaluate_step(d.doc, {3, 3, 2}, child_x)),
            "x#1 x#1 x#2");
  Step parent;
  parent.axis = Axis::Parent;
  parent.test = NodeTest::AnyNode;
  EXPECT_THAT(evaluate_step(d.doc, {5, 7, 4}, parent),
              ElementsAre(3, 2));  // a#1, r; the attribute has no parent
}

TEST(Engine, ParentTableAgreesWithScan) {
  const Doc d("x<r a=\"1\"><p b=\"2\">t<q/>u</p><s/></r>y<r2><z/></r2>");
  QueryContext context(d.doc);
  for (NodeId id = 0; id < d.doc.node_count; ++id) {
    EXPECT_EQ(context.parent(id), find_parent(d.doc, id)) << "node " << id;
  }
  EXPECT_EQ(find_parent(d.doc, kDocumentNode), kNoNode);
  EXPECT_EQ(find_parent(d.doc, 4), kNoNode);  // attribute a
}

TEST(Engine, ContextServesSeveralQueries) {
  // Each query's paths inside predicates are compiled for that query, even
  // when a freed tree's address comes back for the next one.
  const Doc d(kUnionXml);
  QueryContext context(d.doc);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(node_names(d.doc, evaluate_query(context, {d.doc.root}, "a[x]")),
              "a#1");
    EXPECT_EQ(node_names(d.doc, evaluate_query(context, {d.doc.root}, "*[b]")),
              "");
    EXPECT_EQ(
        node_names(d.doc, evaluate_query(context, {d.doc.root}, "*[self::b]")),
        "b");
  }
}

TEST(Engine, MatchesNodeTestUsesTheAxisPrincipalKind) {
  const Doc d("<r id=\"1\">t</r>");  // r(2) @id(3) "t"(4)
  Step by_name;
  by_name.test_name = "id";
  Step wildcard;
  wildcard.test = NodeTest::Wildcard;
  Step text;
  text.test = NodeTest::TextNode;
  EXPECT_TRUE(matches_node_test(d.doc, 3, by_name, Axis::Attribute));
  EXPECT_FALSE(matches_node_test(d.doc, 3, by_name, Axis::Self));
  EXPECT_TRUE(matches_node_test(d.doc, 2, wildcard, Axis::Child));
  EXPECT_FALSE(matches_node_test(d.doc, 2, wildcard, Axis::Attribute));
  EXPECT_TRUE(matches_node_test(d.doc, 4, text, Axis::Attribute));
  EXPECT_FALSE(matches_node_test(d.doc, 2, text, Axis::Child));
}

// ---------------------------------------------------------------------------
// Nesting during evaluation.

#if defined(__SANITIZE_ADDRESS__)
#define MORVAXEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVAXEL_ASAN 1
#endif
#endif

#if defined(MORVAXEL_ASAN) || !defined(__OPTIMIZE__)
// Instrumented and unoptimised frames are several times larger.
constexpr std::size_t kSmallStack = 8 * 256 * 1024;
#else
constexpr std::size_t kSmallStack = 256 * 1024;
#endif

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Queries of n nested levels, each evaluated from r in <r><a/></r> and
// selecting a when accepted.
struct Shape {
  const char* name;
  std::function<std::string(int)> query;
} const kShapes[] = {
    {"paths in predicates",
     [](int n) { return "a" + repeat("[self::a", n) + repeat("]", n); }},
    {"paths in call arguments",
     [](int n) {
       return "a" + repeat("[count(self::a", n) + repeat(") = 1]", n);
     }},
    {"nested calls",
     [](int n) {
       return "a[" + repeat("not(", n) + "0" + repeat(")", n) +
              (n % 2 ? "]" : " = false()]");
     }},
    {"nested operators",
     [](int n) {
       return "a[" + repeat("1 + (", n) + "1" + repeat(")", n) + " > 0]";
     }},
    {"negations",
     [](int n) {
       return "a[" + repeat("-(", n) + "1" + repeat(")", n) + " != 0]";
     }},
};

TEST(EngineNesting, DeepNestingIsRefusedNotOverflowed) {
  const Doc d("<r><a/></r>");
  for (const Shape& shape : kShapes) {
    const std::string query = shape.query(5000);
    EXPECT_THROW(run_measuring_stack([&] { d.select(query); }, kSmallStack),
                 std::invalid_argument)
        << shape.name;
  }
}

TEST(EngineNesting, DeepestAcceptedQueriesFitASmallStack) {
  const Doc d("<r><a/></r>");
  for (const Shape& shape : kShapes) {
    // Runs the query of n levels on the small stack: false when refused.
    std::size_t used = 0;
    auto accepted = [&](int n) {
      const std::string query = shape.query(n);
      std::string result;
      try {
        used =
            run_measuring_stack([&] { result = d.names(query); }, kSmallStack);
      } catch (const std::invalid_argument&) {
        return false;
      }
      EXPECT_EQ(result, "a") << query;
      return true;
    };
    // Deeper is refused from some depth on; find the deepest accepted.
    ASSERT_FALSE(accepted(kMaxQueryDepth + 1)) << shape.name;
    int deepest = 1;
    int refused = kMaxQueryDepth + 1;
    ASSERT_TRUE(accepted(deepest)) << shape.name;
    while (refused - deepest > 1) {
      const int middle = (deepest + refused) / 2;
      (accepted(middle) ? deepest : refused) = middle;
    }
    ASSERT_TRUE(accepted(deepest));  // measure it again
    EXPECT_GT(deepest, 10) << shape.name;
    std::printf(
        "[ stack    ] %-24s deepest %3d levels: %6zu bytes, %4zu per "
        "level, %4zu per depth unit\n",
        shape.name, deepest, used, used / deepest, used / kMaxQueryDepth);
  }
}

// ---------------------------------------------------------------------------
// Cost on large documents: every query here is linear or n log n.

// The time of `large` over that of `small`, each the best of several rounds
// taken in turns, so that a busy machine slows both alike and a pause in one
// round does not count.
double best_time_ratio(const std::function<void()>& small,
                       const std::function<void()>& large) {
  using Clock = std::chrono::steady_clock;
  const std::function<void()>* runs[] = {&small, &large};
  double best[] = {1e300, 1e300};
  for (int round = 0; round < 15; ++round) {
    for (int i = 0; i < 2; ++i) {
      const auto start = Clock::now();
      (*runs[i])();
      const std::chrono::duration<double> took = Clock::now() - start;
      best[i] = std::min(best[i], took.count());
    }
  }
  return best[1] / best[0];
}

std::string with_n(std::string query, int n) {
  for (std::size_t at; (at = query.find("{n}")) != std::string::npos;) {
    query.replace(at, 3, std::to_string(n));
  }
  return query;
}

TEST(EngineScale, ParentAxesAndUnionsStayLinear) {
  // Four times the nodes cost about four times the work when linear and
  // sixteen times when quadratic: the bound sits between the two. The work
  // is what a run counts (nodes visited, text read), so a busy machine
  // cannot fail the test; the time taken is printed beside it.
  constexpr int kSmall = 2500;
  constexpr double kBound = 6;
  const auto document = [](int n) {
    std::string xml = "<r>";
    for (int i = 0; i < n; ++i) xml += "<x><b/><c/></x>";
    return xml + "</r>";
  };
  const Doc small(document(kSmall));
  const Doc large(document(4 * kSmall));
  struct Case {
    const char* query;  // {n} stands for the number of x elements
    std::size_t per_x;  // nodes selected per x element
  } cases[] = {
      {"//b/..", 1},
      {"//c/preceding-sibling::*", 1},
      {"//b/ancestor::*", 2},  // x, then r every time
      {"//b|//c", 2},
      {"//b/..|//c/..", 1},
      {"//x[b]", 1},
      {"//x[count(*) = 2]", 1},
      {"//x[c/preceding-sibling::b]", 1},
      {"//b[parent::x/parent::r]", 1},
      {"//*[ancestor::r]", 3},
      // Absolute paths in predicates are walked once per query, not once
      // per candidate, nested or not.
      {"//x[count(//b) = {n}]", 1},
      {"//x[count(//x[count(//c) = {n}]) = {n}]", 1},
      {"//b[//c]", 1},
  };
  for (const Case& c : cases) {
    const std::string on_small = with_n(c.query, kSmall);
    const std::string on_large = with_n(c.query, 4 * kSmall);
    EXPECT_EQ(small.select(on_small).size(), c.per_x * kSmall) << c.query;
    EXPECT_EQ(large.select(on_large).size(), c.per_x * 4 * kSmall) << c.query;
    const auto work = [](const Doc& d, const std::string& q) {
      QueryContext context(d.doc);
      evaluate_query(context, {d.doc.root}, q);
      return static_cast<double>(context.work_done());
    };
    const double ratio = work(large, on_large) / work(small, on_small);
    EXPECT_LT(ratio, kBound)
        << c.query << ": 4x the nodes, " << ratio << "x the work";
    std::printf(
        "[ scale    ] %-40s 4x the nodes: %5.2fx the work, %5.2fx "
        "the time\n",
        c.query, ratio,
        best_time_ratio([&] { small.select(on_small); },
                        [&] { large.select(on_large); }));
  }
  const NodeSet merged = large.select("//b|//c");
  EXPECT_TRUE(std::is_sorted(merged.begin(), merged.end()));
  EXPECT_EQ(std::adjacent_find(merged.begin(), merged.end()), merged.end());
}

}  // namespace
}  // namespace morvaxel::xpath

namespace morvaxel::xpath {
namespace {

TEST(Engine, ValueExpressionsAtTopLevel) {
  // r(2) p(3) @k(4) @m(5) c1(6) c2(7) d(8) "t"(9) c3(10) q(11)
  const testing::Doc d(kAxesXml);
  struct Case {
    const char* text;
    NodeId context;
    const char* expected;
  } cases[] = {
      // Operators, calls and paths, from the root element or another node.
      {"count(//c1 | //c2)", 2, "number(1)"},  // a path in a call ends at "|"
      {"count(p/*) * 2", 2, "number(6)"},
      {"p/@k = 1 and string(p) = 't'", 2, "boolean(true)"},
      {"name(..)", 3, "string\"r\""},
      {"@k", 3, "string\"1\""},  // an attribute reference is a string
      {"c2/d", 3, "nodes[d]"},
      {"/", 8, "nodes[/]"},
      // A "|" outside parentheses makes the whole text one union query.
      {"//q | //c1", 2, "nodes[c1 q]"},
      {"c2 | //q", 3, "nodes[c2 q]"},
      {"'|' = concat(\"|\", '')", 2, "boolean(true)"},
      // Forgiving: what cannot be read ends the expression.
      {"1 + 2 )", 2, "number(3)"},
      {"", 2, "number(0)"},
  };
  for (const Case& c : cases) {
    const ExprPtr expr = compile_value_expression(c.text);
    EXPECT_EQ(
        testing::describe_value(d.doc, evaluate_value(d.doc, c.context, *expr)),
        c.expected)
        << c.text;
  }
}

}  // namespace
}  // namespace morvaxel::xpath

namespace morvaxel::xpath {
namespace {

// A document queried again is scanned through its element tag and parent
// tables instead of its records: the second and later runs of a query give
// exactly the first run's nodes, in the same order, falling back where
// names nest (the order check) as the first run does.
TEST(Engine, RepeatedQueriesAgreeWithTheFirstRun) {
  std::string deep = "<r>";
  for (int i = 0; i < 300; ++i) deep += "<b>";  // past the depth limit
  deep += "<c/>";
  for (int i = 0; i < 300; ++i) deep += "</b>";
  deep += "</r>";
  const std::string docs[] = {
      "<r><a><b/><b>t</b></a><a><c><b/></c><b id='b'/></a><b/></r>",
      "<r><b><b><b/></b><b/></b><a><b/></a></r>",  // names nested
      "<r b='1'><a b='2'>x<!--b--><![CDATA[<b/>]]><b b='3'/></a>tail</r>",
      "<r><p:b xmlns:p='u'/><b/><bb/><B/></r>",
      deep,
      "<b/><!-- top --><b>",  // recovered: content after the root element
  };
  const char* const queries[] = {
      "//b",   "//b[1]", "//b[last()]", "//a/b",    "//b/..", "//c",
      "//p:b", "//B",    "//item",      "//b[@id]", "//a//b",
  };
  for (const std::string& xml : docs) {
    for (const char* q : queries) {
      const testing::Doc d(xml);
      const NodeSet first = d.select(q);
      EXPECT_EQ(d.select(q), first) << q << " on " << xml.substr(0, 60);
      EXPECT_EQ(d.select(q), first) << q << " on " << xml.substr(0, 60);
    }
  }
}

}  // namespace
}  // namespace morvaxel::xpath
