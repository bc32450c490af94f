// Tests of the expression parser through S-expression dumps of the trees it
// builds, each with the text it leaves unread.
#include "xpath/expr_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <stdexcept>
#include <string>
#include <string_view>

#include "testing/expr_dump.h"
#include "testing/small_stack.h"
#include "testing/xpath_testing.h"
#include "xpath/expr.h"

namespace morvaxel::xpath {
namespace {

using ::morvaxel::testing::dump_expr;
using ::morvaxel::testing::parse_additive;
using ::morvaxel::testing::parse_and;
using ::morvaxel::testing::parse_comparison;
using ::morvaxel::testing::parse_multiplicative;
using ::morvaxel::testing::parse_primary;
using ::morvaxel::testing::parse_unary;
using ::morvaxel::testing::run_on_small_stack;
using ::testing::HasSubstr;

struct Parse {
  std::string tree;
  std::string rest;  // the text parse_expression left unread
};

Parse parse(std::string_view text, int depth = 0) {
  ExprCursor cursor{text, /*pos=*/0, depth};
  ExprPtr expr = parse_expression(cursor);
  return {dump_expr(expr), std::string(text.substr(cursor.pos))};
}

struct ExprCase {
  const char* text;
  const char* tree;
  const char* rest = "";
};

const ExprCase kExprCases[] = {
    // Nothing to parse.
    {"", "num{0}"},
    {" \t\r\n", "num{0}"},

    // Precedence and associativity.
    {"1 + 2 * 3", "add(num{1},mul(num{2},num{3}))"},
    {"1 - 2 - 3", "sub(sub(num{1},num{2}),num{3})"},
    {"(1 + 2) * 3", "mul(add(num{1},num{2}),num{3})"},
    {"8 div 2 mod 3 * 4", "mul(mod(div(num{8},num{2}),num{3}),num{4})"},
    {"a or b and c", "or(path{a},and(path{b},path{c}))"},
    {"a and b or c", "or(and(path{a},path{b}),path{c})"},
    {"a or b or c", "or(or(path{a},path{b}),path{c})"},
    {"a and b and c", "and(and(path{a},path{b}),path{c})"},
    {"@id = 3 or 1", "or(eq(attr{id},num{3}),num{1})"},
    {"1+2=3and 4", "and(eq(add(num{1},num{2}),num{3}),num{4})"},
    {"1\n+\r2", "add(num{1},num{2})"},

    // Comparisons: one per level, and the sequences that are no operator.
    {"a=b", "eq(path{a},path{b})"},
    {"a!=b", "ne(path{a},path{b})"},
    {"a<b", "lt(path{a},path{b})"},
    {"a<=b", "le(path{a},path{b})"},
    {"a>b", "gt(path{a},path{b})"},
    {"a>=b", "ge(path{a},path{b})"},
    {"a = b = c", "eq(path{a},path{b})", "= c"},
    {"1 < 2 > 3", "lt(num{1},num{2})", "> 3"},
    {"a == b", "path{a}", "== b"},
    {"a << b", "path{a}", "<< b"},
    {"a </b", "path{a}", "</b"},
    {"a >> b", "path{a}", ">> b"},
    {"a >/b", "path{a}", ">/b"},
    {"a ! b", "path{a}", "! b"},
    {"a =", "eq(path{a},num{0})"},
    {"1 <", "lt(num{1},num{0})"},

    // Minus: a hyphen inside a name, "--", and a final "-" are no operator.
    {"x-1", "path{x-1}"},
    {"x - 1", "sub(path{x},num{1})"},
    {"5-3", "sub(num{5},num{3})"},
    {"5--3", "num{5}", "--3"},
    {"a -", "path{a}", "-"},
    {"-5", "neg(num{5})"},
    {"- 2 * 3", "mul(neg(num{2}),num{3})"},
    {"--5", "sub(neg(lit{}),num{5})"},
    {"-(1 - 2)", "neg(sub(num{1},num{2}))"},

    // Keywords are operators only where an operator can stand.
    {"a div b", "div(path{a},path{b})"},
    {"a divb", "path{a}", "divb"},
    {"div div div", "div(path{div},path{div})"},
    {"or or or", "or(path{or},path{or})"},
    {"and and mod", "and(path{and},path{mod})"},
    {"a ord", "path{a}", "ord"},
    {"5 mod-2", "mod(num{5},neg(num{2}))"},
    {"6 div", "div(num{6},num{0})"},
    {"a +", "add(path{a},num{0})"},
    {"a or", "or(path{a},num{0})"},

    // Numbers: decimal only, no sign or exponent.
    {"12", "num{12}"},
    {"007.50", "num{7.5}"},
    {"1.", "num{1}"},
    {".5", "num{0.5}"},
    {"1.5.2", "num{1.5}", ".2"},
    {"1e5", "num{1}", "e5"},

    // Literals have no escapes; an unclosed one runs to the end.
    {"'a''b'", "lit{a}", "'b'"},
    {"\"it's\"", "lit{it's}"},
    {"'abc", "lit{abc}"},
    {"''", "lit{}"},

    // Attribute references.
    {"@*", "attr{*}"},
    {"@", "attr{}"},
    {"@ns:x-y_z", "attr{ns:x-y_z}"},
    {"@a/b", "attr{a}", "/b"},

    // Calls.
    {"count(a, b)", "call{count}(path{a},path{b})"},
    {"f()", "call{f}()"},
    {"f ( )", "call{f}()"},
    {"text()", "call{text}()"},
    {"starts-with(@a,'x')", "call{starts-with}(attr{a},lit{x})"},
    {"f(,a)", "call{f}(lit{},path{a})"},
    {"f(1 2)", "call{f}(num{1})", "2)"},

    // Unclosed groups and calls end with the input.
    {"(1", "num{1}"},
    {"((1 + 2", "add(num{1},num{2})"},
    {"f(1", "call{f}(num{1})"},
    {"f(", "call{f}(num{0})"},

    // Relative paths: brackets and slashes glued to the first name.
    {"a/b[1]/@c", "path{a/b[1]/@c}"},
    {"a//text()", "path{a//text()}"},
    {"a/*", "path{a/*}"},
    {"a [1]", "path{a[1]}"},
    {"a[1][2]/b", "path{a[1][2]/b}"},
    {"a /b", "path{a/b}"},
    {"a / b", "path{a/}", "b"},
    {"a/..", "path{a/..}"},
    {"a[b[c]]", "path{a[b[c]]}"},
    {"a[@x=']']", "path{a[@x=']']}"},
    {"a[b", "path{a[b}"},
    {"ancestor::b", "path{ancestor::b}"},

    // A path reads as far as the same path reads at the top level: axes
    // with any node test, "." and ".." starting longer paths, "." inside
    // names. Whitespace and a following "*" still end it.
    {"ancestor::*", "path{ancestor::*}"},
    {"child::text()", "path{child::text()}"},
    {"descendant::node()[1]/b", "path{descendant::node()[1]/b}"},
    {"child::text ()", "path{child::text}", "()"},
    {"java.version='11'", "eq(path{java.version},lit{11})"},
    {"a/./b/../@c", "path{a/./b/../@c}"},
    {"a/.='x'", "eq(path{a/.},lit{x})"},
    {"ancestor::* * 2", "mul(path{ancestor::*},num{2})"},
    {"a*2", "mul(path{a},num{2})"},
    {"_x", "path{_x}"},

    // Absolute paths: blanks allowed, one bracket group per step.
    {"/ a", "path{/a}"},
    {"//a / b", "path{//a/b}"},
    {"/ a [1] / @b", "path{/a[1]/@b}"},
    {"/a[1] [2]", "path{/a[1][2]}"},
    {"/descendant::* | x", "path{/descendant::*}", "| x"},
    {"/*/text()", "path{/*/text()}"},
    {"count(/)", "call{count}(path{/})"},

    // "." and ".." begin paths.
    {".", "path{.}"},
    {"..", "path{..}"},
    {"./b", "path{./b}"},
    {".//b[c]", "path{.//b[c]}"},
    {"../@type='x'", "eq(path{../@type},lit{x})"},
    {". /b", "path{.}", "/b"},
    {"...", "path{..}", "."},

    // "*" in operand position is a wildcard step; elsewhere it multiplies.
    {"*", "path{*}"},
    {"count(*)", "call{count}(path{*})"},
    {"* [1]", "path{*[1]}"},
    {"*/a", "path{*/a}"},
    {"* * *", "mul(path{*},path{*})"},
    {"2 * 3", "mul(num{2},num{3})"},
    {"@n * 2", "mul(attr{n},num{2})"},

    // What cannot begin an operand is an empty literal, left unread.
    {"$x", "lit{}", "$x"},
    {"|a", "lit{}", "|a"},
    {")", "lit{}", ")"},
    {", 1", "lit{}", ", 1"},
    {"1 + $x", "add(num{1},lit{})", "$x"},
};

TEST(ExprParser, BuildsTrees) {
  for (const ExprCase& c : kExprCases) {
    Parse p = parse(c.text);
    EXPECT_EQ(p.tree, c.tree) << "text: " << c.text;
    EXPECT_EQ(p.rest, c.rest) << "text: " << c.text;
  }
}

TEST(ExprParser, TooLargeNumberIsInfiniteTooSmallIsZero) {
  EXPECT_EQ(parse("1" + std::string(400, '0')).tree, "num{inf}");
  EXPECT_EQ(parse("1" + std::string(300, '0')).tree, "num{1e+300}");
  EXPECT_EQ(parse("." + std::string(400, '0') + "1").tree, "num{0}");
}

TEST(ExprParser, NodesUseOnlyTheirOwnFields) {
  ExprCursor cursor{"f(1, 'x') - @a"};
  ExprPtr sub = parse_expression(cursor);
  ASSERT_EQ(sub->kind, ExprKind::Operator);
  EXPECT_EQ(sub->op, OperatorCode::Sub);
  ASSERT_EQ(sub->args.size(), 2u);
  const XPathPredExpr& call = *sub->args[0];
  EXPECT_EQ(call.function_name, "f");
  EXPECT_EQ(call.number, 0.0);
  EXPECT_EQ(call.literal, "");
  EXPECT_EQ(call.path_text, "");
  EXPECT_EQ(call.op, OperatorCode::Add);
  const XPathPredExpr& attr = *sub->args[1];
  EXPECT_EQ(attr.literal, "a");
  EXPECT_TRUE(attr.args.empty());
  EXPECT_EQ(attr.function_name, "");
}

// Each level can be entered on its own and stops where its grammar does.
TEST(ExprParser, LevelsStopAtLooserOperators) {
  struct LevelCase {
    ExprPtr (*level)(ExprCursor&);
    std::string_view text;
    const char* tree;
    const char* rest;
  } cases[] = {
      {parse_and, "1 and 2 or 3", "and(num{1},num{2})", "or 3"},
      {parse_comparison, "1 = 2 and 3", "eq(num{1},num{2})", "and 3"},
      {parse_additive, "1 + 2 = 3", "add(num{1},num{2})", "= 3"},
      {parse_multiplicative, "2 * 3 + 1", "mul(num{2},num{3})", "+ 1"},
      {parse_unary, "-2 * 3", "neg(num{2})", " * 3"},
      {parse_primary, "(1) = 2", "num{1}", " = 2"},
  };
  for (const LevelCase& c : cases) {
    ExprCursor cursor{c.text};
    EXPECT_EQ(dump_expr(c.level(cursor)), c.tree) << c.text;
    EXPECT_EQ(c.text.substr(cursor.pos), c.rest) << c.text;
  }
}

TEST(ExprParser, ScansNamesAndNumbersInPlace) {
  ExprCursor cursor{"ns:a-b_1.c", /*pos=*/0};
  EXPECT_EQ(scan_name(cursor), "ns:a-b_1");
  EXPECT_EQ(cursor.pos, 8u);
  EXPECT_EQ(scan_name(cursor), "");
  EXPECT_EQ(cursor.pos, 8u);

  ExprCursor number{"x12.25.5", /*pos=*/1};
  EXPECT_EQ(scan_number(number), 12.25);
  EXPECT_EQ(number.pos, 6u);
}

// Names and numbers read the same in every locale: no byte above 0x7F is a
// letter, and "." is the decimal point even where the locale uses ",".
TEST(ExprParser, IndependentOfTheProcessLocale) {
  std::string saved = std::setlocale(LC_ALL, nullptr);
  const char* switched = nullptr;
  for (const char* name : {"de_DE.ISO-8859-1", "de_DE.iso88591", "de_DE",
                           "de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      switched = name;
      break;
    }
  }
  if (switched == nullptr) GTEST_SKIP() << "no locale with a decimal comma";
  Parse number = parse("1.5");
  Parse name = parse("a\xE9 = \xE9t\xE9");
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(number.tree, "num{1.5}") << switched;
  EXPECT_EQ(name.tree, "path{a}") << switched;
  EXPECT_EQ(name.rest, "\xE9 = \xE9t\xE9") << switched;
}

// Depth: parentheses and calls share one counter with the depth the caller
// passes in, and operator trees count their height against the same limit.

std::string nested(const std::string& open, int levels, const char* core,
                   const std::string& close) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  text += core;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

std::string chain(const char* operand, const char* op, int operands) {
  std::string text = operand;
  for (int i = 1; i < operands; ++i) (text += op) += operand;
  return text;
}

void expect_too_deep(const std::string& text, int depth = 0) {
  SCOPED_TRACE(text.substr(0, 40));
  try {
    run_on_small_stack([&] { parse(text, depth); });
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_THAT(e.what(), HasSubstr("nested too deeply"));
  }
}

void expect_accepted(const std::string& text, int depth = 0) {
  SCOPED_TRACE(text.substr(0, 40));
  EXPECT_NO_THROW(run_on_small_stack([&] { parse(text, depth); }));
}

TEST(ExprParserDepth, RefusesRunawayNesting) {
  expect_too_deep(std::string(10000, '('));
  expect_too_deep(nested("f(", 10000, "1", ")"));
  expect_too_deep(nested("-(", 10000, "1", ")"));
  expect_too_deep(chain("1", "+", 100000));
  expect_too_deep(chain("a", " * ", 100000));
}

TEST(ExprParserDepth, AcceptsExactlyTheLimit) {
  const int limit = kMaxQueryDepth;
  expect_accepted(nested("(", limit, "1", ")"));
  expect_too_deep(nested("(", limit + 1, "1", ")"));
  expect_accepted(nested("f(", limit, "", ")"));
  expect_too_deep(nested("f(", limit + 1, "", ")"));
  // A chain of n + 1 operands is a tree of height n.
  expect_accepted(chain("1", "-", limit + 1));
  expect_too_deep(chain("1", "-", limit + 2));
  // The caller's depth counts too.
  expect_accepted(nested("(", limit - 5, "1", ")"), /*depth=*/5);
  expect_too_deep(nested("(", limit - 4, "1", ")"), /*depth=*/5);
  expect_too_deep("1", /*depth=*/limit + 1);
}

TEST(ExprParserDepth, ModerateNestingIsUnaffected) {
  const std::string deep = nested("(", 99, "1 + 2", ")");
  EXPECT_EQ(parse(deep).tree, "add(num{1},num{2})");
  const std::string calls = nested("f(", 99, "", ")");
  EXPECT_THAT(parse(calls).tree, HasSubstr("call{f}(call{f}()"));
  expect_accepted(nested("f(1, ", 99, "@a = 2", ")"), /*depth=*/1);
}

int height(const ExprPtr& expr) {
  int below = 0;
  for (const ExprPtr& arg : expr->args)
    below = std::max(below, height(arg) + 1);
  return below;
}

// Logical chains too long to join left to right become balanced trees: the
// same operands in the same order, at a depth that evaluation can afford.
TEST(ExprParserDepth, LongLogicalChainsAreBalanced) {
  for (const char* op : {" or ", " and "}) {
    const std::string text = chain("@a='x'", op, 20000);
    ExprCursor cursor{text};
    ExprPtr expr;
    run_on_small_stack([&] { expr = parse_expression(cursor); });
    EXPECT_EQ(cursor.pos, text.size());
    EXPECT_LE(height(expr), 20) << op;
    ExprPtr leftmost = expr;
    while (leftmost->kind == ExprKind::Operator &&
           (leftmost->op == OperatorCode::Or ||
            leftmost->op == OperatorCode::And)) {
      leftmost = leftmost->args[0];
    }
    EXPECT_EQ(dump_expr(leftmost), "eq(attr{a},lit{x})") << op;
  }
  ExprCursor small{"a or (b or c) or d or e"};
  EXPECT_EQ(dump_expr(parse_expression(small)),
            "or(or(or(path{a},or(path{b},path{c})),path{d}),path{e})");
}

}  // namespace
}  // namespace morvaxel::xpath
