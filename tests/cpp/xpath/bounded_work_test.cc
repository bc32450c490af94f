// Queries that read a path only for its truth, or an element's text only for
// its length, cost what deciding takes: the work a run counts (nodes visited,
// text read) grows with the document as the table says, where building every
// node-set or joining every text would grow by a power more. Each case runs
// at size n and 4n; the results must not change with the shortcut.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/xml_parser.h"
#include "xpath/engine.h"

namespace morvaxel::xpath {
namespace {

std::string siblings(int n) {
  std::string xml = "<r>";
  for (int i = 0; i < n; ++i) xml += "<a/>";
  return xml + "</r>";
}

// n nested <a> (the parser opens at most 255 levels, so n <= 255).
std::string chain(int n) {
  std::string xml;
  for (int i = 0; i < n; ++i) xml += "<a>";
  for (int i = 0; i < n; ++i) xml += "</a>";
  return xml;
}

// A chain of n nested <a> around one <b/>.
std::string chain_to_b(int n) {
  std::string xml;
  for (int i = 0; i < n; ++i) xml += "<a>";
  xml += "<b/>";
  for (int i = 0; i < n; ++i) xml += "</a>";
  return xml;
}

// n sibling <a/>, then one <a> holding a <b/>.
std::string siblings_then_b(int n) {
  std::string xml = "<r>";
  for (int i = 0; i < n; ++i) xml += "<a/>";
  return xml + "<a><b/></a></r>";
}

// 20 nested elements around n bytes of text.
std::string nested_text(int n) {
  std::string xml;
  for (int i = 0; i < 20; ++i) xml += "<a>";
  xml += std::string(static_cast<std::size_t>(n), 'x');
  for (int i = 0; i < 20; ++i) xml += "</a>";
  return xml;
}

// n <x> under the root, each holding a <b/> and a <c/>.
std::string pairs(int n) {
  std::string xml = "<r>";
  for (int i = 0; i < n; ++i) xml += "<x><b/><c/></x>";
  return xml + "</r>";
}

struct Case {
  const char* query;
  std::function<std::string(int)> document;
  int n;
  // Work at 4n over work at n may not exceed this: about 4 for linear
  // cost, 16 for quadratic, 1 for cost that does not grow with n.
  double max_ratio;
  // Result size at size n.
  std::function<std::size_t(int)> count;
};

struct Outcome {
  std::int64_t work;
  std::size_t count;
};

Outcome run(const Case& c, int n) {
  const std::string xml = c.document(n);
  const Document doc = parse_document(xml.data(), xml.size());
  QueryContext context(doc);
  const NodeSet result = evaluate_query(context, {kDocumentNode}, c.query);
  return {context.work_done(), result.size()};
}

const Case kCases[] = {
    // A path as a predicate, in not(), boolean(), and/or, or compared with a
    // constant: the first following sibling decides.
    {"//a[following-sibling::a]", siblings, 500, 6,
     [](int n) { return std::size_t(n - 1); }},
    {"//a[not(following-sibling::a)]", siblings, 500, 6,
     [](int) { return std::size_t(1); }},
    {"//a[boolean(following-sibling::a) and (following-sibling::a or 1)]",
     siblings, 500, 6, [](int n) { return std::size_t(n - 1); }},
    {"//a[following-sibling::a = '']", siblings, 500, 6,
     [](int n) { return std::size_t(n - 1); }},
    {"//a[following-sibling::a != 'x']", siblings, 500, 6,
     [](int n) { return std::size_t(n - 1); }},
    // Paths on an axis that contains itself from every node it passes
    // (descendants, following siblings, ancestors): a walk that finds
    // nothing answers for every node it passed, and one that finds a match
    // for the nodes on the way to it, so nesting and asking from every node
    // stay linear.
    {"r/a[following-sibling::a[following-sibling::a[following-sibling::a["
     "@nope]]]]",
     siblings, 200, 5, [](int) { return std::size_t(0); }},
    {"//a[descendant::a[descendant::a[descendant::a[@nope]]]]", chain, 60, 5,
     [](int) { return std::size_t(0); }},
    {"//a[following-sibling::a[@nope]]", siblings, 500, 5,
     [](int) { return std::size_t(0); }},
    {"//a[descendant-or-self::b]", chain_to_b, 60, 5,
     [](int n) { return std::size_t(n); }},
    {"//a[not(ancestor::a[ancestor-or-self::b])]", chain, 60, 5,
     [](int n) { return std::size_t(n); }},
    {"//a[following-sibling::a[descendant::b]]", siblings_then_b, 500, 5,
     [](int n) { return std::size_t(n); }},
    // Other nested paths: each inner answer is found once per node, so the
    // levels add instead of multiplying.
    {"//a[a[a[a[@nope]]]]", chain, 60, 5, [](int) { return std::size_t(0); }},
    // A count compared with a constant stops counting once the comparison
    // is decided.
    {"//a[count(following-sibling::a) > 0]", siblings, 500, 5,
     [](int n) { return std::size_t(n - 1); }},
    {"//a[2 > count(following-sibling::a)]", siblings, 500, 5,
     [](int) { return std::size_t(2); }},
    {"//a[count(following-sibling::a) != '3']", siblings, 500, 5,
     [](int n) { return std::size_t(n - 1); }},
    // An element's text measured or compared, never joined once per
    // ancestor.
    {"//a[string-length(.) > 0]", nested_text, 1 << 16, 1.5,
     [](int) { return std::size_t(20); }},
    {"//a[string-length(a) > 0]", nested_text, 1 << 16, 1.5,
     [](int) { return std::size_t(19); }},
    {"//a[. = 'short']", nested_text, 1 << 16, 1.5,
     [](int) { return std::size_t(0); }},
    {"//a[. != 'short']", nested_text, 1 << 16, 1.5,
     [](int) { return std::size_t(20); }},
    // Functions of an element's text read its pieces in place, and only as
    // far as deciding takes.
    {"//a[starts-with(., 'xy')]", nested_text, 1 << 16, 1.5,
     [](int) { return std::size_t(0); }},
    {"//a[contains(., 'x')]", nested_text, 1 << 16, 1.5,
     [](int) { return std::size_t(20); }},
    {"//a[normalize-space() = 'short']", nested_text, 1 << 16, 1.5,
     [](int) { return std::size_t(0); }},
    {"//a['x' != normalize-space(.)]", nested_text, 1 << 16, 1.5,
     [](int) { return std::size_t(20); }},
    // Parents, siblings, ancestors and unions of many context nodes: each
    // node is reached once, not once per context node that leads to it.
    {"//b/..", pairs, 1000, 5, [](int n) { return std::size_t(n); }},
    {"//c/preceding-sibling::*", pairs, 1000, 5,
     [](int n) { return std::size_t(n); }},
    {"//b/ancestor::*", pairs, 1000, 5,
     [](int n) { return std::size_t(2 * n); }},
    {"//b|//c", pairs, 1000, 5, [](int n) { return std::size_t(2 * n); }},
    {"//x/following-sibling::x[1]", pairs, 1000, 5,
     [](int n) { return std::size_t(n - 1); }},
    {"//x/following-sibling::*[2][b]", pairs, 1000, 5,
     [](int n) { return std::size_t(n - 2); }},
};

TEST(BoundedWork, DecidingCostsWhatItTakes) {
  for (const Case& c : kCases) {
    const Outcome small = run(c, c.n);
    const Outcome large = run(c, 4 * c.n);
    EXPECT_EQ(small.count, c.count(c.n)) << c.query;
    EXPECT_EQ(large.count, c.count(4 * c.n)) << c.query;
    EXPECT_LE(static_cast<double>(large.work),
              c.max_ratio * static_cast<double>(small.work))
        << c.query << ": work " << small.work << " at n, " << large.work
        << " at 4n";
  }
}

}  // namespace
}  // namespace morvaxel::xpath
