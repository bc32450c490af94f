// The query compiler: turns query text into the plan that evaluation reads.
// Parsing builds the syntax (expr.h); compiling then walks it once, top down,
// knowing the nesting at which every part will be evaluated: it compiles
// each path text inside an expression into its own query in place, and works
// out each step's matching and filtering choices. The result is immutable,
// so evaluation keeps only its own per-run state and one compiled query can
// be applied to any number of documents.
#ifndef MORVAXEL_XPATH_COMPILER_H_
#define MORVAXEL_XPATH_COMPILER_H_

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "xpath/expr.h"
#include "xpath/query_error.h"

namespace morvaxel::xpath {

// Settings that change what a query text compiles to. The defaults give the
// forgiving, literal reading.
struct CompileOptions {
  // Prefix to namespace URI. With a mapping, a prefixed name test ("svg:path",
  // "@xlink:href", "svg:*") matches names by namespace and local name
  // (namespaces.h), whatever prefix the document writes, and namespace-uri()
  // gives the resolved URI; the "xml" prefix is bound unless the mapping
  // rebinds it, and any other prefix missing from the mapping is refused
  // with a QueryError. Unprefixed names keep matching as written. Without a
  // mapping every name matches as written.
  std::optional<std::unordered_map<std::string, std::string>> namespaces;
  // Refuse with a QueryError, naming the offset and the reason, a query that
  // is not read to its end, names an unknown axis or function, lacks a node
  // test or an operand, or leaves a bracket, parenthesis or quote open.
  bool strict = false;
};

// Splits `query` at every "|" outside quotes and square brackets and
// compiles the branches at nesting `depth`. Without a split the whole text is
// compiled untrimmed; with one, each branch is trimmed of spaces, tabs, CR
// and LF, and empty branches are dropped. A stray "]" at bracket depth 0
// wraps the unsigned depth counter, so no later "|" splits unless further "["
// bring it back to 0. Throws std::invalid_argument when the query's own
// location paths nest deeper than kMaxQueryDepth; a path inside a predicate
// that nests too deeply is recorded instead (see XPathPredExpr::query) and
// raises only when evaluated. Throws QueryError (an std::invalid_argument)
// for what `options` refuses, std::bad_alloc otherwise, nothing else.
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
// QueryError when `options` refuses it (a prefix the mapping lacks; in strict
// reading, text left unread or unreadable), std::bad_alloc, nothing else.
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
