// Expression evaluation: operators (IEEE division, fmod), the comparison
// rules chosen by the operands' text, node-set comparisons, attribute
// references, paths inside expressions, and evaluation of both operands.
#include "xpath/evaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "testing/node_names.h"
#include "testing/xpath_testing.h"

namespace morvaxel::xpath {
namespace {

using ::morvaxel::testing::describe_value;
using ::morvaxel::testing::Doc;
using ::morvaxel::testing::too_deep_path;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(CompareOperands, KindOfComparisonFollowsTheText) {
  Document doc;
  const double nan = std::nan("");
  struct Case {
    XPathValue left;
    OperatorCode op;
    XPathValue right;
    bool expected;
  } cases[] = {
      // Both numeric: IEEE comparison, whatever their types.
      {std::string("10"), OperatorCode::Gt, std::string("9"), true},
      {std::string("12abc"), OperatorCode::Eq, 12.0, true},
      {std::string(" 5 "), OperatorCode::Eq, std::string("5.0"), true},
      {std::string("1e3"), OperatorCode::Eq, 1000.0, true},
      {std::string("0x10"), OperatorCode::Eq, 16.0, true},
      {std::string("inf"), OperatorCode::Gt, 1e308, true},
      {0.5, OperatorCode::Eq, std::string("0.5x"), true},
      {nan, OperatorCode::Eq, nan, false},
      {nan, OperatorCode::Ne, nan, true},
      {nan, OperatorCode::Lt, 1.0, false},
      {nan, OperatorCode::Ge, 1.0, false},
      {-0.0, OperatorCode::Eq, 0.0, true},
      {kInf, OperatorCode::Ge, kInf, true},
      // Otherwise bytes: a number by its text, a boolean as true/false.
      {std::string("abc"), OperatorCode::Lt, std::string("abd"), true},
      {std::string("B"), OperatorCode::Lt, std::string("a"), true},
      {std::string("ab"), OperatorCode::Lt, std::string("abc"), true},
      {std::string("ab"), OperatorCode::Le, std::string("ab"), true},
      {std::string("\xc3\xa9"), OperatorCode::Gt, std::string("z"), true},
      {std::string(""), OperatorCode::Eq, std::string(""), true},
      {std::string(""), OperatorCode::Ne, 0.0, true},
      {0.5, OperatorCode::Eq, std::string("0.500000x"), true},
      {0.5, OperatorCode::Eq, std::string("x0.5"), false},
      {0.5, OperatorCode::Lt, std::string("x"), true},  // "0.500000" < "x"
      {true, OperatorCode::Eq, 1.0, false},
      {true, OperatorCode::Eq, std::string("true"), true},
      {false, OperatorCode::Lt, true, true},  // "false" < "true"
      {true, OperatorCode::Gt, 5.0, true},    // "true" > "5"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_operands(doc, c.op, c.left, c.right), c.expected)
        << describe_value(doc, c.left) << " op " << static_cast<int>(c.op)
        << " " << describe_value(doc, c.right);
  }
}

TEST(Evaluator, OperatorValues) {
  const Doc d("<r><a>7</a></r>");
  struct Case {
    const char* expr;
    const char* expected;
  } cases[] = {
      {"1 + 2 * 3", "number(7)"},
      {"a - 10", "number(-3)"},
      {"'3' * '4'", "number(12)"},
      {"1 + 'x'", "number(NaN)"},
      {"-a", "number(-7)"},
      {"-0", "number(0)"},
      {"- 'x'", "number(NaN)"},
      {"7 div 2", "number(3.500000)"},
      // Division follows IEEE 754, keeping the sign of an infinity.
      {"1 div 0", "number(Infinity)"},
      {"-1 div 0", "number(-Infinity)"},
      {"1 div -0", "number(-Infinity)"},  // -0 is a negated zero
      {"0 div 0", "number(NaN)"},
      {"'x' div 0", "number(NaN)"},
      {"1 div (1 div 0)", "number(0)"},
      // mod is fmod: the sign of the dividend.
      {"5 mod 3", "number(2)"},
      {"-5 mod 3", "number(-2)"},
      {"5 mod -3", "number(2)"},
      {"5.5 mod 2", "number(1.500000)"},
      {"5 mod 0", "number(NaN)"},
      {"(1 div 0) mod 2", "number(NaN)"},
      {"1 and 'x'", "boolean(true)"},
      {"1 and ''", "boolean(false)"},
      {"0 or a", "boolean(true)"},
      {"0 or zz", "boolean(false)"},
      {"a = 7", "boolean(true)"},
      {"'x'", "string\"x\""},
      {"a", "nodes[a]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(d.value(c.expr, d.doc.root), c.expected) << c.expr;
  }
}

TEST(Evaluator, AttributeReferencesAreStrings) {
  // r(2) a(3) @x(4) @y(5) b(6) @x(7) c(8) "t"(9)
  const Doc d("<r><a x=\"1\" y=\"\"/><b x=\"\"/><c/>t</r>");
  struct Case {
    NodeId node;
    const char* expr;
    const char* expected;
  } cases[] = {
      {3, "@x", "string\"1\""},
      {3, "@y", "string\"\""},
      {3, "@z", "string\"\""},
      {3, "@X", "string\"\""},
      {3, "@*", "boolean(true)"},
      {6, "@*", "boolean(true)"},  // present, though empty
      {8, "@*", "boolean(false)"},
      {9, "@x", "string\"\""},  // not an element
      {4, "@x", "string\"\""},  // an attribute has no attributes
      {3, "@x + 1", "number(2)"},
      {3, "@* + 1", "number(2)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(d.value(c.expr, c.node), c.expected) << c.node << ": " << c.expr;
  }
}

// r: a#1 (b "x"), a#2 (b "y", b "x"), a#3 (no b), a#4 (text " 3"),
// a#5 (text "3 apples"), a#6 (text "3.0"), a#7 x="" , a#8 x="2"
const char kPredicateXml[] =
    "<r><a id=\"1\"><b>x</b></a><a id=\"2\"><b>y</b><b>x</b></a>"
    "<a id=\"3\"/><a id=\"4\"> 3</a><a id=\"5\">3 apples</a>"
    "<a id=\"6\">3.0</a><a id=\"7\" x=\"\"/><a id=\"8\" x=\"2\"/></r>";

TEST(Evaluator, PredicatesKeepByValue) {
  const Doc d(kPredicateXml);
  const char* all = "a#1 a#2 a#3 a#4 a#5 a#6 a#7 a#8";
  struct Case {
    const char* query;
    const char* expected;
  } cases[] = {
      // Node-set against a value: some node must compare true.
      {"a[b = 'x']", "a#1 a#2"},
      {"a[b != 'x']", "a#2"},  // a with no b compare false both ways
      {"a['x' = b]", "a#1 a#2"},
      {"a[b = 'y' and b = 'x']", "a#2"},
      {"a[. = 3]", "a#4 a#5 a#6"},
      {"a[3 = .]", "a#4 a#5 a#6"},
      {"a[. = 'abc']", ""},
      {"a[. = ' 3']", "a#4 a#5 a#6"},       // a numeric literal: numbers
      {"a[. > 2]", "a#1 a#2 a#4 a#5 a#6"},  // "x" > "2" as bytes
      {"a[b > 'w']", "a#1 a#2"},            // bytes: "x" and "y" sort after "w"
      // Node-set against node-set.
      {"a[b = parent::r/a/b]", "a#1 a#2"},
      {"a[b = /r/a[1]/b]", "a#1 a#2"},
      {"a[b != b]", "a#2"},
      {"a[zz = zz]", ""},
      {"a[zz != zz]", ""},
      // Constant comparisons chosen by text.
      {"a['10' > '9']", all},
      {"a['abc' < 'abd']", all},
      {"a['B' < 'a']", all},
      {"a[true() = 'true']", all},
      {"a[true() = 1]", ""},
      {"a[5 mod 3 = 2]", all},
      {"a[-5 mod 3 = -2]", all},
      // Infinities keep their sign; NaN compares false except with !=.
      {"a[1 div 0 = -1 div 0]", ""},
      {"a[1 div 0 = 1 div 0]", all},
      {"a[-1 div 0 < -1000000]", all},
      {"a[0 div 0 > 0]", ""},
      {"a[0 div 0 = 0 div 0]", ""},
      {"a[0 div 0 != 0 div 0]", all},
      {"a[string(-1 div 0) = '-Infinity']", all},
      // Attribute references: present with a value, or any attribute.
      {"a[@x]", "a#8"},
      {"a[@x = '']", "a#1 a#2 a#3 a#4 a#5 a#6 a#7"},
      {"a[@x = 2]", "a#8"},
      {"a[@x][@*]", "a#8"},
      {"a[not(@*)]", ""},
      {"a[@id > 6]", "a#7 a#8"},
      // Position and last inside expressions.
      {"a[-position() = -2]", "a#2"},
      {"a[position() = last()]", "a#8"},
      {"a[position() mod 2 = 0 and position() < 5]", "a#2 a#4"},
      {"a[position() = 1 or position() = last()]", "a#1 a#8"},
      // Paths inside expressions start at the candidate.
      {"a[b][2]", "a#2"},
      {"a[/r/a[3]]", all},
      {"a[self::a/b]", "a#1 a#2"},
      {"a[ancestor::r]", all},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(d.names(c.query), c.expected) << c.query;
  }
}

// name() and local-name() of the context node against a literal are
// compared in place; with "." as their argument they take the general
// route, which must select the same nodes: elements, attributes, a
// processing instruction and nameless nodes, with and without a prefix.
TEST(Evaluator, NameComparisonsAgreeWithTheGeneralRoute) {
  const Doc d(
      "<r xmlns:p='u'><p:path p:d='1' d='2'/><path/><pat/><p:q/>"
      "<?path x?>text<!--path--><p:/><:path/></r>");
  const char* const wanted[] = {"path", "p:path", "d", "p:d", "", "q", ":path"};
  for (const std::string name : wanted) {
    for (const std::string function : {"name", "local-name"}) {
      for (const std::string op : {" = ", " != "}) {
        const std::string literal = "'" + name + "'";
        // {nodes, operand, operand}: the call on the left and on the right.
        for (const auto& [nodes, call_left] :
             {std::pair{"//node()", true}, std::pair{"//@*", true},
              std::pair{"//node()", false}}) {
          auto query = [&](const std::string& call) {
            return std::string(nodes) + "[" +
                   (call_left ? call + op + literal : literal + op + call) +
                   "]";
          };
          EXPECT_EQ(d.names(query(function + "()")),
                    d.names(query(function + "(.)")))
              << query(function + "()");
        }
      }
    }
  }
  EXPECT_EQ(d.names("//*[local-name() = 'path']"), "p:path path :path");
  EXPECT_EQ(d.names("//@*[name() = 'd']"), "@d");
}

TEST(Evaluator, BothOperandsAreAlwaysEvaluated) {
  const Doc d("<r><a/></r>");
  const std::string deep = too_deep_path();
  EXPECT_THROW(d.names("a[" + deep + "]"), std::invalid_argument);
  for (const char* op : {" and ", " or "}) {
    EXPECT_THROW(d.names("a[false()" + std::string(op) + deep + "]"),
                 std::invalid_argument)
        << op;
    EXPECT_THROW(d.names("a[true()" + std::string(op) + deep + "]"),
                 std::invalid_argument)
        << op;
  }
  EXPECT_THROW(d.names("a[zz = " + deep + "]"), std::invalid_argument);
}

TEST(Evaluator, PathTextsAreCompiledOncePerQuery) {
  // The same path node meets many candidates, and several levels of nesting
  // each hold their own compiled path; results must not mix them up.
  const Doc d(
      "<r><s><i>1</i><i>2</i></s><s><i>2</i><i>3</i></s>"
      "<s><i>3</i></s></r>");
  EXPECT_EQ(d.names("s[i = 2]"), "s s");
  EXPECT_EQ(d.names("s[i[. = 3]]"), "s s");
  EXPECT_EQ(d.names("s[i[. = /r/s/i]]"), "s s s");
  EXPECT_EQ(d.names("s[i[. = /r/s[3]/i]]"), "s s");
  EXPECT_EQ(d.names("s[count(i) = 2][i[. > 2]]/i"), "i i");
}

}  // namespace
}  // namespace morvaxel::xpath
