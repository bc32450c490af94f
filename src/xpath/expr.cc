// Constructors of expression nodes, the function name table, and the one
// error that compilation and evaluation share. Nodes come from
// std::make_shared, so each node and its reference count are one allocation.
#include "xpath/expr.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace morvaxel::xpath {
namespace {

// Pairs a spelling with its enumerator; the view points at a string literal, so it stays valid for
// the whole run.
struct FunctionName {
  std::string_view name;
  Function function;
};

// ResolvedNamespaceUri and Unknown have no row, so no spelling in a query can select them. Names
// are distinct, so row order does not affect the result.
constexpr FunctionName kFunctions[] = {
    {"true", Function::True},
    {"false", Function::False},
    {"not", Function::Not},
    {"boolean", Function::Boolean},
    {"position", Function::Position},
    {"last", Function::Last},
    {"count", Function::Count},
    {"name", Function::Name},
    {"local-name", Function::LocalName},
    {"namespace-uri", Function::NamespaceUri},
    {"string", Function::String},
    {"contains", Function::Contains},
    {"starts-with", Function::StartsWith},
    {"ends-with", Function::EndsWith},
    {"string-length", Function::StringLength},
    {"substring", Function::Substring},
    {"substring-before", Function::SubstringBefore},
    {"substring-after", Function::SubstringAfter},
    {"concat", Function::Concat},
    {"normalize-space", Function::NormalizeSpace},
    {"translate", Function::Translate},
    {"number", Function::Number},
    {"sum", Function::Sum},
    {"floor", Function::Floor},
    {"ceiling", Function::Ceiling},
    {"round", Function::Round},
    {"abs", Function::Abs},
    {"text", Function::Text},
};

}  // namespace

Function function_named(std::string_view name) {
  for (const FunctionName& entry : kFunctions) {
    // Equality covers the length too: "string" does not match "string-length", nor the reverse.
    if (entry.name == name) return entry.function;
  }
  return Function::Unknown;
}

void throw_query_too_deep() {
  // With the limit at 200 the text ends in "(limit 200 levels)", and it follows the constant if
  // that changes.
  throw std::invalid_argument("XPath query is nested too deeply (limit " +
                              std::to_string(kMaxQueryDepth) + " levels)");
}

// Height is not checked here, so the caller must keep the tree within kMaxQueryDepth.
ExprPtr make_operator_node(OperatorCode op, ExprPtr left, ExprPtr right) {
  auto node = std::make_shared<XPathPredExpr>();
  node->kind = ExprKind::Operator;
  node->op = op;
  node->args.reserve(2);
  // Operand order matters: for 7 - 2, args[0] holds 7 and args[1] holds 2.
  node->args.push_back(std::move(left));
  node->args.push_back(std::move(right));
  return node;
}

// The node's query stays null until the compiler fills it, and null also marks a path nested too
// deeply, so compile before evaluating.
ExprPtr make_path_expr(std::string text) {
  auto node = std::make_shared<XPathPredExpr>();
  node->kind = ExprKind::Path;
  node->path_text = std::move(text);
  return node;
}

}  // namespace morvaxel::xpath
