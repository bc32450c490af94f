// The function library: each function's result, its argument readers and
// defaults, and which arguments it evaluates.
#include "xpath/functions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/xml_parser.h"
#include "testing/node_names.h"
#include "testing/xpath_testing.h"
#include "xpath/compiler.h"
#include "xpath/engine.h"
#include "xpath/evaluator.h"
#include "xpath/expr_parser.h"

namespace morvaxel::xpath {
namespace {

using ::morvaxel::testing::describe_value;
using ::morvaxel::testing::Doc;
using ::morvaxel::testing::evaluate_expr;
using ::morvaxel::testing::node_names;
using ::morvaxel::testing::too_deep_path;

// The context of every case: the second a (text "12x3", n="1.5"), at
// position 2 of 3.
const char kXml[] =
    "<r><a id=\"1\" n=\"3\">x</a>"
    "<a id=\"2\" n=\"1.5\"><b>1</b><b>2</b><b>x</b><b>3</b></a>"
    "<p:c>\xc3\xa9x</p:c><e>nan</e></r>";

// Each test parses kXml afresh, and value() takes an expression through the same steps each time:
// parse, evaluate at a2_, render as text. The rendering names the kind as well as the value, so a
// case also fails when a function returns the right digits as a string instead of a number.
class Functions : public ::testing::Test {
 protected:
  // parse_document reads the buffer of xml_ while doc_ is being initialised, so xml_ has to stay
  // declared before doc_: members are initialised in declaration order, whatever the order in this
  // list.
  Functions() : xml_(kXml), doc_(parse_document(xml_.data(), xml_.size())) {
    // The path is relative to the root element r, so this is its second a child. at(0) throws if
    // the query finds nothing, which fails the test here instead of letting it run with a2_ still
    // at kNoNode.
    a2_ = evaluate_query(doc_, {doc_.root}, "a[2]").at(0);
  }

  // Errors thrown by parsing or evaluation pass through to the caller, which
  // OnlyUsedArgumentsAreEvaluated depends on.
  std::string value(std::string_view text) const {
    ExprCursor cursor{text};
    const ExprPtr expr = parse_expression(cursor);
    // Position and size are given by hand, not worked out from the siblings of a2_: r has only two
    // a children, yet last() must give 3.
    return describe_value(
        doc_, evaluate_expr(doc_, *expr, a2_, /*position=*/2, /*last=*/3));
  }

  std::string xml_;
  Document doc_;
  NodeId a2_ = kNoNode;
};

struct Case {
  const char* expr;
  const char* expected;
};

// A missing argument counts as false, so not() is true and boolean() is false, while surplus
// arguments, as in false(1), are ignored. Truth depends on the kind: the numbers 0 and NaN are
// false, the string '0' is true because it is not empty, and a node set is true when it holds a
// node.
TEST_F(Functions, BooleanAndContextFunctions) {
  const Case cases[] = {
      {"true()", "boolean(true)"},
      {"false(1)", "boolean(false)"},
      {"not()", "boolean(true)"},
      {"not(0)", "boolean(true)"},
      {"not('0')", "boolean(false)"},
      {"not(zz)", "boolean(true)"},
      {"boolean()", "boolean(false)"},
      {"boolean(b)", "boolean(true)"},
      {"boolean(0 div 0)", "boolean(false)"},
      {"position()", "number(2)"},
      {"last()", "number(3)"},
      {"position(7)", "number(2)"},
  };
  // The loop goes on after a failed case, and the streamed expression tells which one it was.
  for (const Case& c : cases) EXPECT_EQ(value(c.expr), c.expected) << c.expr;
}

// An argument that is not a node set gives 0 or an empty name, not an error. Without an argument,
// name() and local-name() use the context node, but count() gives 0. In sum(b) the texts are 1, 2,
// x and 3, so x is skipped and 1 + 2 + 3 = 6; the text of e is read as NaN and makes the whole sum
// NaN.
TEST_F(Functions, NodeSetFunctions) {
  const Case cases[] = {
      {"count(b)", "number(4)"},
      {"count(b/..)", "number(4)"},  // repeats count
      {"count(zz)", "number(0)"},
      {"count(@*)", "number(0)"},  // "@*" is a boolean here
      {"count('b')", "number(0)"},
      {"count()", "number(0)"},
      {"name()", "string\"a\""},
      {"name(b)", "string\"b\""},
      {"name(zz)", "string\"\""},
      {"name(@id)", "string\"\""},  // a string, not an attribute node
      {"name(/r/p:c)", "string\"p:c\""},
      {"name(b/text())", "string\"\""},
      {"name(/)", "string\"\""},
      {"local-name()", "string\"a\""},
      {"local-name(/r/p:c)", "string\"c\""},
      {"local-name(/r/*)", "string\"a\""},  // the first node only
      {"namespace-uri(/r/p:c)", "string\"\""},
      {"sum(b)", "number(6)"},       // x does not read as a number
      {"sum(/r/*)", "number(NaN)"},  // e reads as nan
      {"sum(@n)", "number(0)"},
      {"sum(zz)", "number(0)"},
  };
  for (const Case& c : cases) EXPECT_EQ(value(c.expr), c.expected) << c.expr;
}

// Without an argument, string(), string-length() and normalize-space() read the context node, but
// concat() gives an empty string. A node set stands for the text of its first node, and an empty
// set for the empty string. Whole numbers print without decimals, others with six.
TEST_F(Functions, StringFunctions) {
  // In translate, a character without a partner is dropped and the first mapping of a repeated one
  // wins: with 'ab' to 'A', a becomes A, b disappears and c stays, so 'abcabc' gives "AcAc".
  const Case cases[] = {
      {"string()", "string\"12x3\""},
      {"string(b)", "string\"1\""},
      {"string(@n)", "string\"1.5\""},
      {"string(0.5)", "string\"0.500000\""},
      {"string(-0)", "string\"0\""},
      {"string(1 div 0)", "string\"Infinity\""},
      {"string(-1 div 0)", "string\"-Infinity\""},
      {"string(0 div 0)", "string\"NaN\""},
      {"string(true())", "string\"true\""},
      {"text()", "string\"12x3\""},
      {"text(zz)", "string\"12x3\""},
      {"contains('abc', 'bc')", "boolean(true)"},
      {"contains('abc', '')", "boolean(true)"},
      {"contains('abc', 'd')", "boolean(false)"},
      {"contains(., 2)", "boolean(true)"},
      // The context's text comes in four pieces ("1", "2", "x", "3"), read
      // in place: matches may span them.
      {"contains(., '2x3')", "boolean(true)"},
      {"contains(., '12x3')", "boolean(true)"},
      {"contains(., '12x34')", "boolean(false)"},
      {"contains(., '23')", "boolean(false)"},
      {"contains(b, '1')", "boolean(true)"},
      {"contains(b, '2')", "boolean(false)"},  // the first node only
      {"contains(nothing, '')", "boolean(true)"},
      {"starts-with(., '12x')", "boolean(true)"},
      {"starts-with(., '12x3')", "boolean(true)"},
      {"starts-with(., '12x3y')", "boolean(false)"},
      {"starts-with(., '13')", "boolean(false)"},
      {"starts-with(/r/e, 'na')", "boolean(true)"},
      {"starts-with(nothing, '')", "boolean(true)"},
      {"normalize-space(.) = '12x3'", "boolean(true)"},
      {"normalize-space(.) != 'x12'", "boolean(true)"},
      {"normalize-space(b[3]) = 'x'", "boolean(true)"},
      {"'x ' = normalize-space(b[3])", "boolean(false)"},
      {"normalize-space(/r/a) = 'x'", "boolean(true)"},
      {"starts-with('abc', '')", "boolean(true)"},
      {"starts-with('abc', 'ab')", "boolean(true)"},
      {"starts-with('ab', 'abc')", "boolean(false)"},
      {"ends-with('abc', 'bc')", "boolean(true)"},
      {"ends-with('bc', 'abc')", "boolean(false)"},
      {"string-length()", "number(4)"},
      {"string-length('')", "number(0)"},
      {"string-length(/r/p:c)", "number(3)"},  // bytes, not characters
      {"substring-before('a=b=c', '=')", "string\"a\""},
      {"substring-after('a=b=c', '=')", "string\"b=c\""},
      {"substring-before('a=b=c', '#')", "string\"\""},
      {"substring-after('a=b=c', '#')", "string\"\""},
      {"substring-after('abc', '')", "string\"abc\""},
      {"concat()", "string\"\""},
      {"concat('a')", "string\"a\""},
      {"concat('a', 1, true(), b)", "string\"a1true1\""},
      {"normalize-space('  x   y  ')", "string\"x y\""},
      {"normalize-space('\t\nx\r\n y\t')", "string\"x y\""},
      {"normalize-space('   ')", "string\"\""},
      {"normalize-space()", "string\"12x3\""},
      {"translate('abcabc', 'ab', 'A')", "string\"AcAc\""},
      {"translate('aaa', 'aa', 'xy')", "string\"xxx\""},
      {"translate('abc', '', 'x')", "string\"abc\""},
      {"translate('abc', 'cba', 'xyz')", "string\"zyx\""},
  };
  for (const Case& c : cases) EXPECT_EQ(value(c.expr), c.expected) << c.expr;
}

// A match has to carry on from one piece to the next at the exact byte: "psumdo" takes p from the
// second piece, then all of "sum" and "d", then o from the last.
TEST(ContainsAcrossPieces, FindsNeedlesThatSpanPiecesOfEveryLength) {
  // The element's text comes in pieces of 3, 5, 3, 1 and 20 bytes, split by
  // a comment, a CDATA section and child elements.
  const Doc d(
      "<r>lor<!--c-->em ip<![CDATA[sum]]><i>d</i><i>olor sit amet, conse</i>"
      "</r>");
  // The false cases each break at a different point: "lorem ipsum " wants a blank where the next
  // piece starts with d, "consec" runs past the end of the text, and "mdd" finds o after the
  // one-byte piece.
  const struct {
    const char* needle;
    bool found;
  } cases[] = {
      {"lorem", true},    {"rem", true},           {"em ipsum", true},
      {"psumdo", true},   {"mdolor", true},        {"lorem ipsumdolor s", true},
      {"t, conse", true}, {"lorem ipsum ", false}, {"consec", false},
      {"mdd", false},     {"rlo", false},
  };
  for (const auto& c : cases) {
    // The needle is pasted into a single-quoted literal, so it must not contain an apostrophe.
    EXPECT_EQ(
        d.value("contains(., '" + std::string(c.needle) + "')", d.doc.root),
        c.found ? "boolean(true)" : "boolean(false)")
        << c.needle;
  }
}

// The start is rounded and raised to at least 1 before the length is counted from it, so (-1, 2)
// gives "12" and loses nothing to the positions before the string. With (1.5, 2.6) the start
// becomes 2 and the length 3, which gives "234". A NaN start means the beginning, but a NaN length
// gives an empty result.
TEST_F(Functions, SubstringRoundsAndClamps) {
  const Case cases[] = {
      {"substring('12345', 2)", "string\"2345\""},
      {"substring('12345', 1.5, 2.6)", "string\"234\""},
      {"substring('12345', 0, 3)", "string\"123\""},
      {"substring('12345', -1, 2)", "string\"12\""},
      {"substring('12345', number('x'))", "string\"12345\""},
      {"substring('12345', 2.5)", "string\"345\""},
      {"substring('12345', -2.5, 3)", "string\"123\""},
      {"substring('12345', 5, 10)", "string\"5\""},
      {"substring('12345', 6)", "string\"\""},
      {"substring('12345', 2, 0)", "string\"\""},
      {"substring('12345', 2, -1)", "string\"\""},
      {"substring('12345', 2, number('x'))", "string\"\""},
      {"substring('12345', 1, 1 div 0)", "string\"12345\""},
      {"substring('12345', 1 div 0)", "string\"\""},
      {"substring('12345', -1 div 0, 2)", "string\"12\""},
      {"substring('12345')", "string\"12345\""},
      {"substring()", "string\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(value(c.expr), c.expected) << c.expr;
}

// Halves round towards positive infinity, so 2.5 gives 3 but -2.5 gives -2, and -0.5 must print as
// 0 without a sign. Without an argument, number() reads the context node while abs() gives NaN.
TEST_F(Functions, NumberFunctions) {
  const Case cases[] = {
      {"number()", "number(12)"},  // "12x3" reads as 12
      {"number('x')", "number(NaN)"},  {"number(' 7 ')", "number(7)"},
      {"number(true())", "number(1)"}, {"number(@n)", "number(1.500000)"},
      {"number(b[3])", "number(NaN)"}, {"floor(-1.5)", "number(-2)"},
      {"ceiling(-1.5)", "number(-1)"}, {"floor('x')", "number(NaN)"},
      {"round(2.5)", "number(3)"},     {"round(-2.5)", "number(-2)"},
      {"round(-0.5)", "number(0)"},    {"round(1 div 0)", "number(Infinity)"},
      {"abs(-3)", "number(3)"},        {"abs()", "number(NaN)"},
  };
  for (const Case& c : cases) EXPECT_EQ(value(c.expr), c.expected) << c.expr;
}

// An unknown function is not an error, and names are case-sensitive, so Count is unknown. node()
// and comment() are node tests in a path, but as calls in an expression they fall under this rule
// too.
TEST_F(Functions, UnknownNamesGiveTheEmptyString) {
  for (const char* expr :
       {"node()", "comment()", "foo(1)", "Count(b)", "lang('en')", "id('x')"}) {
    EXPECT_EQ(value(expr), "string\"\"") << expr;
  }
}

// The deep path serves as a probe: it throws when evaluated but not when merely parsed, so a call
// that does not throw has left that argument alone.
TEST_F(Functions, OnlyUsedArgumentsAreEvaluated) {
  const std::string deep = too_deep_path();
  EXPECT_THROW(value("string(" + deep + ")"), std::invalid_argument);
  EXPECT_THROW(value("concat('a', " + deep + ")"), std::invalid_argument);
  // Start 1 lies inside 'abc', so the length is needed; the case below with start 9 has an empty
  // result before the length matters.
  EXPECT_THROW(value("substring('abc', 1, " + deep + ")"),
               std::invalid_argument);
  const std::string unused[] = {
      "foo(" + deep + ")",
      "true(" + deep + ")",
      "position(" + deep + ")",
      "namespace-uri(" + deep + ")",
      "text(" + deep + ")",
      "not(0, " + deep + ")",
      "substring('abc', 9, " + deep + ")",  // the start is past the end
      "abs(1, " + deep + ")",
  };
  for (const std::string& expr : unused) {
    // Twenty characters are enough to name the call without printing the deep path.
    EXPECT_NO_THROW(value(expr)) << expr.substr(0, 20);
  }
}

// Here each candidate node is the context in turn. number() != number() holds only for NaN, so it
// picks the first a, whose text is x; the second reads as 12. node() gives an empty string, which
// is false, so a[node()] selects nothing.
TEST_F(Functions, PredicatesOverFunctions) {
  struct QueryCase {
    const char* query;
    const char* expected;
  } cases[] = {
      {"a[text() = 'x']", "a#1"},
      {"a[text() = '12x3']", "a#2"},  // the whole string value
      {"a[node()]", ""},
      {"a[comment()]", ""},
      {"a[count(b) = 4]", "a#2"},
      {"a[count(@*) = 0]", "a#1 a#2"},
      {"a[name() = 'a']", "a#1 a#2"},
      {"*[local-name() = 'c']", "p:c"},
      {"a[sum(@n) = 0]", "a#1 a#2"},
      {"a[number(@n) > 2]", "a#1"},
      {"a[number() != number()]", "a#1"},
      {"*[string-length() = 3]", "p:c e"},
      {"a[starts-with(@id, '2')]", "a#2"},
  };
  for (const QueryCase& c : cases) {
    EXPECT_EQ(node_names(doc_, evaluate_query(doc_, {doc_.root}, c.query)),
              c.expected)
        << c.query;
  }
}

// A numeric predicate is compared with the position, so count(b) is not position-free although it
// never mentions position(). A number inside a comparison does no harm, because price > 50 yields
// a boolean.
TEST(PositionFree, OnlyPredicatesBlindToPositionAndNeverNumeric) {
  struct {
    const char* expr;
    bool free;
  } cases[] = {
      {"@id = '1'", true},
      {"price > 50", true},
      {"contains(desc, 'x')", true},
      {"b", true},
      {"'text'", true},
      {"not(b) or c", true},
      {"f(position())", false},  // unknown, yet position() is in the tree
      {"2", false},
      {"-x", false},
      {"b + 1", false},
      {"count(b)", false},
      {"position() < 3", false},
      {"last() = 1", false},
      {"b and (position() = 1)", false},
      {"string(position())", false},
  };
  for (const auto& c : cases) {
    ExprCursor cursor{c.expr};
    const ExprPtr expr = parse_expression(cursor);
    // The answer comes from the expression tree alone; no document or context is involved.
    EXPECT_EQ(is_position_free(*expr), c.free) << c.expr;
  }
}

}  // namespace
}  // namespace morvaxel::xpath
