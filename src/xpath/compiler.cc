// Compilation is one top-down walk over the syntax that the parsers built.
// The nesting it tracks is the one evaluation will be at: a predicate's root
// one level below its path, each operand one below its operator, a path's
// own query one below the path node. A path text is parsed and compiled at
// that nesting; when that is too deep the path keeps no query, and the error
// surfaces only if evaluation reaches it, exactly where reading the text
// lazily would have raised it. Every walk frame is small and the catching
// frame is out of line, so compiling the deepest accepted query stays within
// the small stack that evaluating it needs.
#include "xpath/compiler.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/document.h"
#include "core/namespaces.h"
#include "xpath/expr_parser.h"
#include "xpath/path_parser.h"

namespace morvaxel::xpath {
namespace {

// State of one compilation, shared by every query nested in it.
struct Compiler {
  const CompileOptions& options;
  // How path texts are read; strict reading applies to the top-level text
  // only, since it checks every path inside it as it reads them.
  ReadOptions read{.prefixed_wildcards = options.namespaces.has_value(),
                   .strict = false};
  // The next free context-free slot: slots number the context-free paths of
  // one top-level query and everything nested in it.
  std::size_t next_slot = 0;
};

void compile_tree(Compiler& compiler, XPathPredExpr& e, int depth);
void compile_steps(Compiler& compiler, LocationPath& path, int depth);

bool is_branch_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim_branch(std::string_view text) {
  while (!text.empty() && is_branch_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_branch_space(text.back())) text.remove_suffix(1);
  return text;
}

LocationPath compile_branch(Compiler& compiler, std::string_view text,
                            int depth, bool top_level) {
  ReadOptions read = compiler.read;
  read.strict = top_level && compiler.options.strict;
  LocationPath path = parse_location_path(text, depth, read);
  compile_steps(compiler, path, depth);
  return path;
}

CompiledQuery compile_text(Compiler& compiler, std::string_view query,
                           int depth, bool top_level) {
  std::vector<std::string_view> pieces;
  bool in_literal = false;
  char quote = 0;
  std::size_t brackets = 0;  // unsigned: a stray "]" wraps it
  std::size_t start = 0;
  for (std::size_t i = 0; i < query.size(); ++i) {
    const char c = query[i];
    if (in_literal) {
      in_literal = c != quote;
      continue;
    }
    switch (c) {
      case '\'':
      case '"':
        in_literal = true;
        quote = c;
        break;
      case '[':
        ++brackets;
        break;
      case ']':
        --brackets;
        break;
      case '|':
        if (brackets == 0) {
          pieces.push_back(query.substr(start, i - start));
          start = i + 1;
        }
        break;
      default:
        break;
    }
  }

  CompiledQuery compiled;
  if (pieces.empty()) {
    compiled.branches.push_back(
        compile_branch(compiler, query, depth, top_level));
    return compiled;
  }
  pieces.push_back(query.substr(start));
  compiled.is_union = true;
  for (std::string_view piece : pieces) {
    piece = trim_branch(piece);
    if (!piece.empty()) {
      compiled.branches.push_back(
          compile_branch(compiler, piece, depth, top_level));
    }
  }
  return compiled;
}

// Whether `text` holds a "|" outside quotes, brackets and parentheses. The
// expression language has no union operator (a path in it ends before "|"),
// so such a text is read as a whole query instead, split into branches as
// compile_text splits it.
bool has_top_level_bar(std::string_view text) {
  char quote = 0;
  std::size_t nesting = 0;
  for (const char c : text) {
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '[' || c == '(') {
      ++nesting;
    } else if ((c == ']' || c == ')') && nesting > 0) {
      --nesting;
    } else if (c == '|' && nesting == 0) {
      return true;
    }
  }
  return false;
}

// Whether every branch of `query` is an absolute path, so that its nodes do
// not depend on the context node.
bool is_context_free(const CompiledQuery& query) {
  if (query.branches.empty()) return false;
  for (const LocationPath& path : query.branches) {
    if (!path.absolute) return false;
  }
  return true;
}

// A path node evaluated at `depth` runs its query one level further down.
[[gnu::noinline]] void compile_path_node(Compiler& compiler, XPathPredExpr& e,
                                         int depth) {
  std::shared_ptr<CompiledQuery> query;
  try {
    query = std::make_shared<CompiledQuery>(
        compile_text(compiler, e.path_text, depth + 1, /*top_level=*/false));
  } catch (const QueryError&) {
    throw;
  } catch (const std::invalid_argument&) {
    return;  // too deep: the path keeps no query
  }
  e.simple_step = simple_step(*query);
  if (is_context_free(*query)) e.context_free_slot = compiler.next_slot++;
  e.query = std::move(query);
}

// The URI that `prefix` maps to; throws QueryError when the mapping lacks
// it.
const std::string& uri_for(const Compiler& compiler, std::string_view prefix) {
  static const std::string xml(kXmlNamespace);
  const auto& mapping = *compiler.options.namespaces;
  if (auto it = mapping.find(std::string(prefix)); it != mapping.end()) {
    return it->second;
  }
  if (prefix == "xml") return xml;
  throw QueryError("undefined namespace prefix '" + std::string(prefix) +
                   "' (not in the namespaces mapping)");
}

// Splits a prefixed `name` into the URI of its prefix and its local name;
// false for a name without prefix or a query without mapping.
bool resolve_prefix(const Compiler& compiler, std::string& name,
                    std::string& uri) {
  if (!compiler.options.namespaces) return false;
  const std::size_t colon = name.find(':');
  if (colon == std::string::npos) return false;
  uri = uri_for(compiler, std::string_view(name).substr(0, colon));
  name.erase(0, colon + 1);
  return true;
}

[[gnu::noinline]] void compile_attribute_ref(Compiler& compiler,
                                             XPathPredExpr& e) {
  e.in_namespace = resolve_prefix(compiler, e.literal, e.uri);
}

void compile_tree(Compiler& compiler, XPathPredExpr& e, int depth) {
  if (e.kind == ExprKind::Path) {
    compile_path_node(compiler, e, depth);
    return;
  }
  if (e.kind == ExprKind::AttributeRef) {
    compile_attribute_ref(compiler, e);
    return;
  }
  if (e.kind == ExprKind::FunctionCall &&
      e.function == Function::NamespaceUri && compiler.options.namespaces) {
    e.function = Function::ResolvedNamespaceUri;
  }
  for (const ExprPtr& arg : e.args) {
    if (arg != nullptr) compile_tree(compiler, *arg, depth + 1);
  }
}

bool calls_position(const XPathPredExpr& e) {
  if (e.kind == ExprKind::FunctionCall &&
      (e.function == Function::Position || e.function == Function::Last)) {
    return true;
  }
  for (const ExprPtr& arg : e.args) {
    if (arg != nullptr && calls_position(*arg)) return true;
  }
  return false;
}

bool yields_number(const XPathPredExpr& e) {
  switch (e.kind) {
    case ExprKind::Number:
    case ExprKind::Negate:
      return true;
    case ExprKind::Operator:
      return e.op == OperatorCode::Add || e.op == OperatorCode::Sub ||
             e.op == OperatorCode::Mul || e.op == OperatorCode::Div ||
             e.op == OperatorCode::Mod;
    case ExprKind::FunctionCall:
      switch (e.function) {
        case Function::Position:
        case Function::Last:
        case Function::Count:
        case Function::StringLength:
        case Function::Number:
        case Function::Sum:
        case Function::Floor:
        case Function::Ceiling:
        case Function::Round:
        case Function::Abs:
          return true;
        default:
          return false;
      }
    default:
      return false;
  }
}

bool is_position_call(const XPathPredExpr& e) {
  return e.kind == ExprKind::FunctionCall && e.function == Function::Position;
}

// The most candidates of one context node that can pass the step's first
// predicate, judged from its form alone, so that the axis walk can stop
// there: a constant number k keeps at most position k, and position()
// compared with a constant (<, <=, = either way round) keeps a leading run.
// The predicate is still applied to the candidates taken, unless `exact` is
// set: then it keeps every one of them ([1], position() = 1, position() < k,
// position() <= k). kNoLimit for every other form.
std::size_t candidate_limit(const Step& step, bool& exact) {
  exact = false;
  if (step.predicates.empty()) return kNoLimit;
  const XPathPredExpr& first = *step.predicates.front();
  double last_kept;  // the highest position that can pass
  if (first.kind == ExprKind::Number) {
    last_kept = std::floor(first.number);
    exact = first.number == 1.0;
  } else if (first.kind == ExprKind::Operator && first.args.size() == 2) {
    const XPathPredExpr& l = *first.args[0];
    const XPathPredExpr& r = *first.args[1];
    OperatorCode op = first.op;
    double bound;
    if (is_position_call(l) && r.kind == ExprKind::Number) {
      bound = r.number;
    } else if (l.kind == ExprKind::Number && is_position_call(r)) {
      bound = l.number;
      if (op == OperatorCode::Gt)
        op = OperatorCode::Lt;
      else if (op == OperatorCode::Ge)
        op = OperatorCode::Le;
      else if (op != OperatorCode::Eq)
        return kNoLimit;
    } else {
      return kNoLimit;
    }
    switch (op) {
      case OperatorCode::Lt:
        last_kept = std::ceil(bound) - 1;
        exact = true;
        break;
      case OperatorCode::Le:
        last_kept = std::floor(bound);
        exact = true;
        break;
      case OperatorCode::Eq:
        last_kept = std::floor(bound);
        exact = bound == 1.0;
        break;
      default:
        return kNoLimit;
    }
  } else {
    return kNoLimit;
  }
  if (!(last_kept >= 1.0)) return 0;  // NaN too: nothing passes
  if (last_kept >= 4294967296.0) return kNoLimit;
  return static_cast<std::size_t>(last_kept);
}

// Whether the step has predicates and every one of them is position-free:
// then each candidate is kept or dropped as soon as it is found, while its
// record is still in the cache, and no candidate list is built.
bool streams(const Step& step) {
  if (step.predicates.empty()) return false;
  for (const ExprPtr& predicate : step.predicates) {
    if (!is_position_free(*predicate)) return false;
  }
  return true;
}

void compile_steps(Compiler& compiler, LocationPath& path, int depth) {
  for (Step& step : path.steps) {
    if (step.test == NodeTest::ByName &&
        resolve_prefix(compiler, step.test_name, step.uri)) {
      step.test = step.test_name == "*" ? NodeTest::NamespaceWildcard
                                        : NodeTest::NamespacedName;
      if (step.test == NodeTest::NamespaceWildcard) step.test_name.clear();
    }
    for (const ExprPtr& predicate : step.predicates) {
      compile_tree(compiler, *predicate, depth + 1);
    }
    step.tag = name_tag(step.test_name.data(), step.test_name.size());
    step.stream = streams(step);
    bool exact;
    step.limit = candidate_limit(step, exact);
    // A lone predicate that keeps every candidate the limit lets through
    // ("following-sibling::x[1]") needs no candidate list on the axes whose
    // walks stop at the limit: the cut is the whole filter.
    const bool cut_by_walk =
        step.axis == Axis::Child || step.axis == Axis::FollowingSibling;
    step.gathered = !step.predicates.empty() && !step.stream &&
                    !(exact && cut_by_walk && step.predicates.size() == 1);
  }
}

}  // namespace

CompiledQuery compile_query(std::string_view query, int depth,
                            const CompileOptions& options) {
  Compiler compiler{options};
  try {
    return compile_text(compiler, query, depth, /*top_level=*/true);
  } catch (const UnreadableText& e) {
    throw QueryError(query, e.where, e.reason);
  }
}

LocationPath compile_location_path(std::string_view text, int depth,
                                   const CompileOptions& options) {
  Compiler compiler{options};
  try {
    return compile_branch(compiler, text, depth, /*top_level=*/true);
  } catch (const UnreadableText& e) {
    throw QueryError(text, e.where, e.reason);
  }
}

void compile_path(LocationPath& path, int depth,
                  const CompileOptions& options) {
  Compiler compiler{options};
  compile_steps(compiler, path, depth);
}

void compile_expression(XPathPredExpr& expr, int depth,
                        const CompileOptions& options) {
  Compiler compiler{options};
  compile_tree(compiler, expr, depth);
}

ExprPtr compile_value_expression(std::string_view text,
                                 const CompileOptions& options) {
  ExprPtr expr;
  if (has_top_level_bar(text)) {
    // Read as the query it is, so strict reading judges it as one.
    if (options.strict) compile_query(text, /*depth=*/0, options);
    expr = make_path_expr(std::string(text));
  } else {
    ExprCursor cursor{text};
    cursor.read = {.prefixed_wildcards = options.namespaces.has_value(),
                   .strict = options.strict};
    try {
      expr = parse_expression(cursor);
      refuse_unread(cursor);
    } catch (const UnreadableText& e) {
      throw QueryError(text, e.where, e.reason);
    }
  }
  compile_expression(*expr, /*depth=*/0, options);
  return expr;
}

const Step* simple_step(const CompiledQuery& query) {
  if (query.is_union || query.branches.size() != 1) return nullptr;
  const LocationPath& path = query.branches.front();
  if (path.absolute || path.steps.size() != 1) return nullptr;
  const Step& step = path.steps.front();
  if (!step.predicates.empty()) return nullptr;
  if (step.axis != Axis::Child && step.axis != Axis::Self) return nullptr;
  return &step;
}

bool is_position_free(const XPathPredExpr& expr) {
  return !yields_number(expr) && !calls_position(expr);
}

}  // namespace morvaxel::xpath
