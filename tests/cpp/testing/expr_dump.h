// Compact text forms of compiled XPath, so that parser and evaluator tests
// can state whole trees in one short string.
#ifndef MORVAXEL_TESTING_EXPR_DUMP_H_
#define MORVAXEL_TESTING_EXPR_DUMP_H_

#include <string>

#include "xpath/expr.h"

namespace morvaxel::testing {

// An expression tree as an S-expression: num{1.5}, lit{abc}, attr{id},
// path{a/b}, call{count}(path{a},num{1}), neg(num{5}), and operators by
// lower-case name with their two operands: add sub mul div mod eq ne lt le
// gt ge and or, e.g. or(eq(attr{id},lit{3}),num{1}). A null pointer is
// "null".
std::string dump_expr(const xpath::ExprPtr& expr);

// A location path as its unabbreviated steps joined by "/", with a leading
// "/" when absolute and each predicate dumped in brackets, e.g.
// "/descendant-or-self::node()/child::a[num{1}]"; "" for a relative path
// without steps.
std::string dump_path(const xpath::LocationPath& path);

}  // namespace morvaxel::testing

#endif  // MORVAXEL_TESTING_EXPR_DUMP_H_
