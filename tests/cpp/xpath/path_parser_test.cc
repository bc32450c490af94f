// Tests of the location path parser through dumps of the steps it builds,
// with predicates as S-expressions.
#include "xpath/path_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "testing/expr_dump.h"
#include "testing/small_stack.h"
#include "xpath/expr.h"

namespace morvaxel::xpath {
namespace {

using ::morvaxel::testing::dump_path;
using ::morvaxel::testing::run_on_small_stack;
using ::testing::HasSubstr;

// steps is the dump: a leading slash for an absolute path, then axis::test for each step, with its
// predicates in brackets.
struct PathCase {
  const char* text;
  const char* steps;
};

// Text that fits no step ends the path without an error, so an expected dump may cover only the
// front of the text. In "..." the third dot is left over, and in "text ()" the blank ends the
// name, so text is an ordinary element name. An unclosed quote runs to the end, which makes "x]"
// the literal in "a['x]", and an empty predicate becomes the number 0.
const PathCase kPathCases[] = {
    // No steps.
    {"", ""},
    {" \t", ""},
    {"/", "/"},
    {" /", "/"},
    {"//", "/descendant-or-self::node()"},
    {"//a", "/descendant-or-self::node()/child::a"},

    // Blanks are spaces and tabs only; a trailing "/" or "//" is accepted.
    {"a / b", "child::a/child::b"},
    {"\ta\t/\tb\t", "child::a/child::b"},
    {"a\n/b", "child::a"},
    {"a/", "child::a"},
    {"/a/", "/child::a"},
    {"a//", "child::a/descendant-or-self::node()"},
    {"a//b", "child::a/descendant-or-self::node()/child::b"},

    // Abbreviations and names; "." is a name character.
    {".", "self::node()"},
    {"./a", "self::node()/child::a"},
    {".[1]", "self::node()[num{1}]"},
    {"..", "parent::node()"},
    {"../b", "parent::node()/child::b"},
    {"...", "parent::node()"},
    {".a", "child::.a"},
    {"@", "attribute::"},
    {"@*", "attribute::*"},
    {"a/@ns:b.c", "child::a/attribute::ns:b.c"},
    {"*", "child::*"},
    {"ns:a-b_c.d", "child::ns:a-b_c.d"},
    {"1", "child::1"},
    {"text()", "child::text()"},
    {"comment()", "child::comment()"},
    {"node()", "child::node()"},
    {"text ()", "child::text"},
    {"texts/b", "child::texts/child::b"},

    // Explicit axes; an unknown one is the child axis, and after "::" only
    // text() and node() are calls.
    {"descendant::a", "descendant::a"},
    {"descendant-or-self::node()/a", "descendant-or-self::node()/child::a"},
    {"ancestor::*", "ancestor::*"},
    {"ancestor-or-self::a", "ancestor-or-self::a"},
    {"parent::a", "parent::a"},
    {"self::node()", "self::node()"},
    {"attribute::id", "attribute::id"},
    {"following-sibling::a", "following-sibling::a"},
    {"preceding-sibling::text()", "preceding-sibling::text()"},
    {"child::text()", "child::text()"},
    {"foo::a", "child::a"},
    {"child::comment()", "child::comment"},
    {"descendant::", "descendant::"},
    {"child::(a)", "child::"},
    {"a::b::c", "child::b::c"},

    // Predicates: quote-aware bracket matching, no blank before "[".
    {"a[1][2]", "child::a[num{1}][num{2}]"},
    {"a [1]", "child::a"},
    {"a[1] [2]", "child::a[num{1}]"},
    {"a[ 1]", "child::a[num{1}]"},
    {"a[@x=']']", "child::a[eq(attr{x},lit{]})]"},
    {"a[\"[\"]/b", "child::a[lit{[}]/child::b"},
    {"a[b[c]]", "child::a[path{b[c]}]"},
    {"a['x]", "child::a[lit{x]}]"},
    {"a[", "child::a[num{0}]"},
    {"a[]", "child::a[num{0}]"},
    {"a[1 2]", "child::a[num{1}]"},
    {"*[last()]/@id", "child::*[call{last}()]/attribute::id"},
    {"//item[@id='3']",
     "/descendant-or-self::node()/child::item[eq(attr{id},lit{3})]"},

    // The path ends at the first text that fits no step.
    {"a|b", "child::a"},
    {"|a", ""},
    {"(a)", ""},
    {"a/(b)", "child::a"},
    {"a=b", "child::a"},
    {"a[1]b", "child::a[num{1}]"},
    {"$x", ""},
    {"'a'", ""},
};

TEST(PathParser, BuildsSteps) {
  for (const PathCase& c : kPathCases) {
    EXPECT_EQ(dump_path(parse_location_path(c.text)), c.steps)
        << "text: " << c.text;
  }
}

// The flag is the only thing that tells "/" from "", since both have no steps.
TEST(PathParser, AbsoluteFlag) {
  EXPECT_TRUE(parse_location_path(" //a").absolute);
  EXPECT_TRUE(parse_location_path("/").absolute);
  EXPECT_FALSE(parse_location_path("a/b").absolute);
  EXPECT_FALSE(parse_location_path("").absolute);
}

// Depth: a predicate is parsed one level deeper than its path, and the path
// inside a predicate is compiled at that predicate's level when it is
// evaluated, which this helper imitates for a chain of nested predicates.

std::string nested(const std::string& open, int levels, const char* core,
                   const std::string& close) {
  // For example, open "a[", two levels, core "b" and close "]" give "a[a[b]]".
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  text += core;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}

// Returns the depth at which the chain ends, which equals the number of nested predicates:
// "a[a[a]]" is parsed at depth 0, "a[a]" at 1 and "a" at 2, so the result is 2.
int compile_nested_predicates(std::string text) {
  for (int depth = 0;; ++depth) {
    // The loop sets no limit of its own; past the limit this call throws and ends it.
    LocationPath path = parse_location_path(text, depth);
    if (path.steps.empty() || path.steps[0].predicates.empty()) return depth;
    // This refers into path, which is built anew each round, so the text for the next round must
    // be taken before this one ends.
    const ExprPtr& predicate = path.steps[0].predicates[0];
    if (predicate->kind != ExprKind::Path) return depth;
    text = predicate->path_text;
  }
}

// The small stack makes recursion that is not cut off in time crash instead of passing unnoticed.
// The message is checked as well, because std::invalid_argument alone could come from another
// error.
void expect_too_deep(const std::function<void()>& fn) {
  try {
    run_on_small_stack(fn);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_THAT(e.what(), HasSubstr("nested too deeply"));
  }
}

// The path is at depth 0 and its predicate at 1, so limit - 1 parentheses just reach the limit and
// one more exceeds it.
TEST(PathParserDepth, PredicatesCountOneLevel) {
  const int limit = kMaxQueryDepth;
  EXPECT_NO_THROW(
      parse_location_path("a[" + nested("(", limit - 1, "1", ")") + "]"));
  expect_too_deep(
      [&] { parse_location_path("a[" + nested("(", limit, "1", ")") + "]"); });
  // Unclosed parentheses must hit the depth limit too, long before the missing ends could matter.
  expect_too_deep(
      [&] { parse_location_path("a[" + std::string(10000, '(') + "]"); });
  expect_too_deep(
      [&] { parse_location_path("a[" + nested("f(", 10000, "", ")") + "]"); });
  // A path may sit exactly at the limit, but a predicate on it would be one level deeper.
  EXPECT_NO_THROW(parse_location_path("a", limit));
  expect_too_deep([&] { parse_location_path("a[1]", limit); });
  expect_too_deep([&] { parse_location_path("a", limit + 1); });
}

// With limit + 1 levels, the text left at depth limit is "a[a]", whose predicate no longer fits.
TEST(PathParserDepth, NestedPredicatesShareTheLimit) {
  const int limit = kMaxQueryDepth;
  EXPECT_EQ(compile_nested_predicates(nested("a[", 99, "a", "]")), 99);
  EXPECT_EQ(compile_nested_predicates(nested("a[", limit, "a", "]")), limit);
  expect_too_deep(
      [&] { compile_nested_predicates(nested("a[", limit + 1, "a", "]")); });
  expect_too_deep(
      [&] { compile_nested_predicates(nested("a[", 10000, "a", "]")); });
}

// Depth does not add up across steps: each predicate reaches level 99 by itself, and the second
// starts again from the level of the path.
TEST(PathParserDepth, ModerateNestingIsUnaffected) {
  run_on_small_stack([] {
    LocationPath path =
        parse_location_path("//a[" + nested("(", 98, "@x = 1", ")") + "]/b[" +
                            nested("f(", 98, "1", ")") + "]");
    // The leading "//" adds a step of its own, so a is at index 1 and b at index 2. The size is
    // asserted first because the lines below index into steps.
    ASSERT_EQ(path.steps.size(), 3u);
    EXPECT_EQ(path.steps[1].predicates.size(), 1u);
    EXPECT_EQ(path.steps[2].predicates.size(), 1u);
  });
}

}  // namespace
}  // namespace morvaxel::xpath
