// The query compiler: turns query text into the plan that evaluation reads.
// Parsing builds the syntax (expr.h); compiling then walks it once, top down,
// knowing the nesting at which every part will be evaluated: it compiles
// each path text inside an expression into its own query in place, and works
// out each step's matching and filtering choices. The result is immutable,
// so evaluation keeps only its own per-run state and one compiled query can
// be applied to any number of documents.
#ifndef MORVAXEL_XPATH_COMPILER_H_
#define MORVAXEL_XPATH_COMPILER_H_

#include <string_view>

#include "xpath/expr.h"

namespace morvaxel::xpath {

// Settings that change what a query text compiles to. None yet: this is where
// a prefix-to-namespace mapping for prefixed name tests, or a strict mode that
// refuses text the parsers would otherwise stop at, belongs.
struct CompileOptions {};

// Splits `query` at every "|" outside quotes and square brackets and
// compiles the branches at nesting `depth`. Without a split the whole text is
// compiled untrimmed; with one, each branch is trimmed of spaces, tabs, CR
// and LF, and empty branches are dropped. A stray "]" at bracket depth 0
// wraps the unsigned depth counter, so no later "|" splits unless further "["
// bring it back to 0. Throws std::invalid_argument when the query's own
// location paths nest deeper than kMaxQueryDepth; a path inside a predicate
// that nests too deeply is recorded instead (see XPathPredExpr::query) and
// raises only when evaluated. std::bad_alloc otherwise, nothing else.
CompiledQuery compile_query(std::string_view query, int depth = 0,
                            const CompileOptions& options = {});

// The whole text compiled as one location path, with no union split: the
// form in which a query runs from an element, where the parser stops at the
// first "|". Throws as compile_query does.
LocationPath compile_location_path(std::string_view text, int depth = 0,
                                   const CompileOptions& options = {});

// A whole text of the expression language compiled as one expression, to
// be evaluated for a value of its own rather than as a predicate: operators,
// calls, literals and paths at top level ("count(//item)", "//a/@id = '7'").
// Read as a predicate's text is: what cannot be read ends the expression. A
// text with a "|" outside quotes, brackets and parentheses is one path node
// whose query is the whole text, a union as compile_query reads it ("//a |
// //b"); inside parentheses "|" ends a path, as in a predicate. Never null.
// Throws std::invalid_argument when the text nests deeper than kMaxQueryDepth,
// std::bad_alloc, nothing else.
ExprPtr compile_value_expression(std::string_view text,
                                 const CompileOptions& options = {});

// Compiles a location path built by parse_location_path (or by hand) in place,
// as compile_location_path would at nesting `depth`.
void compile_path(LocationPath& path, int depth = 0,
                  const CompileOptions& options = {});

// Compiles an expression tree built by parse_expression in place, for
// evaluation with its root at nesting `depth` (a predicate of a path compiled
// at depth d has its root at d + 1).
void compile_expression(XPathPredExpr& expr, int depth,
                        const CompileOptions& options = {});

// The step of `query` when it is a single relative path of one step on the
// child or self axis without predicates (such as "price" or "."), whose
// nodes can be visited one by one in order without building a node-set;
// nullptr for any other query.
const Step* simple_step(const CompiledQuery& query);

// Whether a predicate of `expr` keeps or drops each candidate on its own:
// no position() or last() call anywhere in the tree, and a value that is
// never a number (a number would select a position). Such a predicate may be
// applied to each candidate as soon as it is found, which gives the same
// nodes in the same order as filtering the whole list afterwards.
bool is_position_free(const XPathPredExpr& expr);

}  // namespace morvaxel::xpath

#endif  // MORVAXEL_XPATH_COMPILER_H_
