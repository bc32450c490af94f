// Expression evaluation as a depth-first walk of the compiled tree, whose
// depth the compiler has already bounded. Comparisons read each side once into
// a Scalar (its text, and its number when the text is numeric) and compare node
// by node against that, so a node-set comparison converts every node once
// rather than once per pair; an attribute or literal operand is read in place,
// without copying. The recursive function itself stays small, with the heavy
// cases in separate functions, so deep trees use little stack.
#include "xpath/evaluator.h"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/derived_tables.h"
#include "core/namespaces.h"
#include "xpath/functions.h"

namespace morvaxel::xpath {
namespace {

// One side of a comparison, as text and, when numeric, as a number. A number
// value is always numeric (NaN and infinities included) and gets its text
// only if a string comparison needs it. A Scalar may
// view into its own storage, so it is never copied or moved.
struct Scalar {
  Scalar() = default;
  Scalar(const Scalar&) = delete;
  Scalar& operator=(const Scalar&) = delete;

  std::string_view text;
  bool numeric = false;
  double number = 0;
  bool text_pending = false;
  std::string storage;
};

// A text takes part in a comparison as a number only when it reads as a
// finite one. Read by strtod alone, "Nancy" would be NaN and equal nothing,
// not even itself, and "information" would equal "Infinity".
bool read_text_number(Scalar& s) {
  return parse_number(s.text, s.number) && std::isfinite(s.number);
}

void read_value(Scalar& s, XPathValue&& value) {
  if (std::string* text = std::get_if<std::string>(&value)) {
    s.storage = std::move(*text);
    s.text = s.storage;
    s.numeric = read_text_number(s);
  } else if (const double* number = std::get_if<double>(&value)) {
    s.number = *number;
    s.numeric = true;
    s.text_pending = true;
  } else if (const bool* truth = std::get_if<bool>(&value)) {
    s.text = *truth ? "true" : "false";
  } else {
    assert(false && "a node-set is compared node by node");
  }
}

void read_node(Scalar& s, QueryContext& context, NodeId id) {
  context.tick();
  s.text = node_text(context.doc(), id, s.storage);
  context.tick_bytes(s.text.size());
  s.numeric = read_text_number(s);
}

// The first attribute of `node` that a namespaced attribute reference
// names: its local name ("*" for any) in its namespace; kNoNode if none.
[[gnu::noinline]] NodeId find_namespaced_attribute(const Document& doc,
                                                   NodeId node,
                                                   const XPathPredExpr& e) {
  const NamespaceTable& namespaces = namespace_table(doc);
  const std::uint32_t wanted = namespaces.find(e.uri);
  for (NodeId a = doc.nodes[node].first_attribute; a != kNoNode;
       a = doc.nodes[a].next_sibling) {
    if (namespaces.namespace_of(a) == wanted &&
        (e.literal == "*" || local_part(doc.name_view(a)) == e.literal)) {
      return a;
    }
  }
  return kNoNode;
}

std::string_view attribute_value(const Document& doc, NodeId node,
                                 const XPathPredExpr& e) {
  const Node* nodes = doc.nodes;
  if (nodes[node].kind != NodeKind::Element) return {};
  const NodeId a = e.in_namespace ? find_namespaced_attribute(doc, node, e)
                                  : find_attribute(doc, node, e.literal);
  return a == kNoNode ? std::string_view() : doc.value_view(a);
}

// Whether `node` has an attribute that "@*" (or "@p:*") names.
bool has_any_attribute(const Document& doc, NodeId node,
                       const XPathPredExpr& e) {
  if (e.in_namespace) {
    return doc.nodes[node].kind == NodeKind::Element &&
           find_namespaced_attribute(doc, node, e) != kNoNode;
  }
  return doc.nodes[node].first_attribute != kNoNode;
}

bool is_constant_operand(const XPathPredExpr& e) {
  return e.kind == ExprKind::Literal || e.kind == ExprKind::Number ||
         e.kind == ExprKind::AttributeRef;
}

// Reads an operand that needs no evaluation (a literal, a number or an
// attribute reference) in place.
void read_constant_operand(Scalar& s, const Document& doc,
                           const XPathPredExpr& e, NodeId node) {
  if (e.kind == ExprKind::Number) {
    s.number = e.number;
    s.numeric = true;
    s.text_pending = true;
    return;
  }
  if (e.kind == ExprKind::AttributeRef && e.literal == "*") {
    s.text = has_any_attribute(doc, node, e) ? "true" : "false";
    return;
  }
  s.text = e.kind == ExprKind::Literal ? std::string_view(e.literal)
                                       : attribute_value(doc, node, e);
  s.numeric = read_text_number(s);
}

bool compare_numbers(OperatorCode op, double a, double b) {
  switch (op) {
    case OperatorCode::Eq:
      return a == b;
    case OperatorCode::Ne:
      return a != b;
    case OperatorCode::Lt:
      return a < b;
    case OperatorCode::Le:
      return a <= b;
    case OperatorCode::Gt:
      return a > b;
    case OperatorCode::Ge:
      return a >= b;
    default:
      assert(false && "not a comparison");
      return false;
  }
}

bool compare_scalars(OperatorCode op, Scalar& a, Scalar& b) {
  if (a.numeric && b.numeric) return compare_numbers(op, a.number, b.number);
  for (Scalar* s : {&a, &b}) {
    if (s->text_pending) {
      s->storage = format_number(s->number);
      s->text = s->storage;
      s->text_pending = false;
    }
  }
  // std::string_view::compare orders by unsigned byte value.
  const int order = a.text.compare(b.text);
  switch (op) {
    case OperatorCode::Eq:
      return order == 0;
    case OperatorCode::Ne:
      return order != 0;
    case OperatorCode::Lt:
      return order < 0;
    case OperatorCode::Le:
      return order <= 0;
    case OperatorCode::Gt:
      return order > 0;
    case OperatorCode::Ge:
      return order >= 0;
    default:
      assert(false && "not a comparison");
      return false;
  }
}

// Compares node `id`, read into `each`, with `value`, the node on the left
// when `node_left`. The node's text is first measured: against a text that
// is no number, = and != are settled by unequal lengths without reading (for
// an element with text below several nodes, joining) it.
bool compare_node(QueryContext& context, OperatorCode op, Scalar& each,
                  NodeId id, Scalar& value, bool node_left) {
  if ((op == OperatorCode::Eq || op == OperatorCode::Ne) && !value.numeric &&
      !value.text_pending &&
      node_text_length(context.doc(), id) != value.text.size()) {
    context.tick();
    return op == OperatorCode::Ne;
  }
  read_node(each, context, id);
  return node_left ? compare_scalars(op, each, value)
                   : compare_scalars(op, value, each);
}

// Compares two evaluated operands, node-sets node by node.
bool compare_values(QueryContext& context, OperatorCode op, XPathValue&& left,
                    XPathValue&& right) {
  const NodeSet* left_nodes = std::get_if<NodeSet>(&left);
  const NodeSet* right_nodes = std::get_if<NodeSet>(&right);
  if (left_nodes == nullptr && right_nodes == nullptr) {
    Scalar a, b;
    read_value(a, std::move(left));
    read_value(b, std::move(right));
    return compare_scalars(op, a, b);
  }
  if (right_nodes == nullptr) {
    Scalar a, b;
    read_value(b, std::move(right));
    for (NodeId id : *left_nodes) {
      if (compare_node(context, op, a, id, b, /*node_left=*/true)) return true;
    }
    return false;
  }
  if (left_nodes == nullptr) {
    Scalar a, b;
    read_value(a, std::move(left));
    for (NodeId id : *right_nodes) {
      if (compare_node(context, op, b, id, a, /*node_left=*/false)) {
        return true;
      }
    }
    return false;
  }
  if (left_nodes->empty() || right_nodes->empty()) return false;
  // Each right node is read once, however many left nodes it meets.
  std::vector<Scalar> rights(right_nodes->size());
  for (std::size_t i = 0; i < rights.size(); ++i) {
    read_node(rights[i], context, (*right_nodes)[i]);
  }
  Scalar a;
  for (NodeId id : *left_nodes) {
    read_node(a, context, id);
    for (Scalar& b : rights) {
      // Every pair may be compared: polled per pair, not per node.
      context.tick();
      if (compare_scalars(op, a, b)) return true;
    }
  }
  return false;
}

// Whether `e` is count() of one relative path that is no union, whose
// nodes can be counted as they are found.
bool is_countable_path_count(const XPathPredExpr& e) {
  if (e.kind != ExprKind::FunctionCall || e.function != Function::Count ||
      e.args.size() != 1 || e.args[0]->kind != ExprKind::Path) {
    return false;
  }
  const XPathPredExpr& path = *e.args[0];
  return path.context_free_slot == kNoSlot && !path_query(path).is_union;
}

// count(p) compared with the number `bound`, the count on the left when
// `count_left`. Once the count passes the bound every comparison is
// decided, so the path is walked for at most floor(bound) + 1 nodes.
bool compare_count(QueryContext& context, OperatorCode op,
                   const XPathPredExpr& count, NodeId node, double bound,
                   bool count_left) {
  std::uint64_t enough = UINT64_MAX;  // the count that decides
  if (std::isnan(bound) || bound < 0) {
    enough = 0;
  } else if (bound < 9007199254740992.0) {  // 2^53: beyond, never reached
    enough = static_cast<std::uint64_t>(std::floor(bound)) + 1;
  }
  std::uint64_t n = 0;
  if (enough > 0) {
    const NestedPath nested(context);
    any_nested_node(context, node, path_query(*count.args[0]),
                    [&](NodeId) { return ++n >= enough; });
  }
  const double counted = static_cast<double>(n);
  return count_left ? compare_numbers(op, counted, bound)
                    : compare_numbers(op, bound, counted);
}

// Whether `e` is name() or local-name() of the context node.
bool is_context_name(const XPathPredExpr& e) {
  return e.kind == ExprKind::FunctionCall && e.args.empty() &&
         (e.function == Function::Name || e.function == Function::LocalName);
}

[[gnu::noinline]] bool evaluate_comparison(QueryContext& context,
                                           const XPathPredExpr& e, NodeId node,
                                           std::size_t position,
                                           std::size_t last) {
  const XPathPredExpr& left = *e.args[0];
  const XPathPredExpr& right = *e.args[1];
  if (is_constant_operand(left) && is_constant_operand(right)) {
    // Read in place.
    Scalar a, b;
    read_constant_operand(a, context.doc(), left, node);
    read_constant_operand(b, context.doc(), right, node);
    return compare_scalars(e.op, a, b);
  }
  const bool name_left = is_context_name(left);
  if ((e.op == OperatorCode::Eq || e.op == OperatorCode::Ne) &&
      (name_left ? right.kind == ExprKind::Literal
                 : is_context_name(right) && left.kind == ExprKind::Literal)) {
    // local-name() = 'path', the usual test of a name in any namespace: two
    // strings, equal as bytes, so the name is compared where it lies rather
    // than copied into a value first.
    const XPathPredExpr& call = name_left ? left : right;
    std::string_view name =
        node == kNoNode ? std::string_view() : context.doc().name_view(node);
    if (call.function == Function::LocalName) name = local_part(name);
    return (name == (name_left ? right : left).literal) ==
           (e.op == OperatorCode::Eq);
  }
  const bool normalized_left = left.kind == ExprKind::FunctionCall &&
                               left.function == Function::NormalizeSpace;
  if ((e.op == OperatorCode::Eq || e.op == OperatorCode::Ne) &&
      (normalized_left ? is_constant_operand(right)
                       : right.kind == ExprKind::FunctionCall &&
                             right.function == Function::NormalizeSpace &&
                             is_constant_operand(left))) {
    // normalize-space(.) against a text that is no number: read until the
    // first difference.
    Scalar constant;
    read_constant_operand(constant, context.doc(),
                          normalized_left ? right : left, node);
    if (!constant.numeric && !constant.text_pending) {
      if (const std::optional<bool> equal = normalized_text_equals(
              context, normalized_left ? left : right, node, constant.text)) {
        return *equal == (e.op == OperatorCode::Eq);
      }
    }
  }
  const bool count_left = is_countable_path_count(left);
  if (count_left
          ? is_constant_operand(right)
          : is_countable_path_count(right) && is_constant_operand(left)) {
    Scalar bound;
    read_constant_operand(bound, context.doc(), count_left ? right : left,
                          node);
    if (bound.numeric) {
      return compare_count(context, e.op, count_left ? left : right, node,
                           bound.number, count_left);
    }
  }
  const bool path_left = left.kind == ExprKind::Path;
  if (path_left ? is_constant_operand(right)
                : right.kind == ExprKind::Path && is_constant_operand(left)) {
    // A path such as "price" against a constant: its nodes are read one by
    // one until one compares true, and no node-set is built.
    if (const Step* step = simple_path_step(path_left ? left : right)) {
      Scalar constant;
      read_constant_operand(constant, context.doc(), path_left ? right : left,
                            node);
      const Document& doc = context.doc();
      Scalar each;
      return any_simple_step_node(doc, *step, node, [&](NodeId id) {
        return compare_node(context, e.op, each, id, constant, path_left);
      });
    }
  }
  if (path_left != (right.kind == ExprKind::Path)) {
    // One path against a value that is no node-set: the path's nodes are
    // compared as they are found, and the first that compares true decides.
    const XPathPredExpr& path = path_left ? left : right;
    XPathValue value =
        evaluate_expr(context, path_left ? right : left, node, position, last);
    if (!std::holds_alternative<NodeSet>(value)) {
      Scalar constant;
      read_value(constant, std::move(value));
      Scalar each;
      auto compare = [&](NodeId id) {
        return compare_node(context, e.op, each, id, constant, path_left);
      };
      const CompiledQuery& query = path_query(path);
      if (path.context_free_slot != kNoSlot) {
        for (NodeId id : context.context_free_nodes(path)) {
          if (compare(id)) return true;
        }
        return false;
      }
      const NestedPath nested(context);
      return any_nested_node(context, node, query, compare);
    }
    XPathValue nodes = evaluate_expr(context, path, node, position, last);
    return path_left ? compare_values(context, e.op, std::move(nodes),
                                      std::move(value))
                     : compare_values(context, e.op, std::move(value),
                                      std::move(nodes));
  }
  XPathValue l = evaluate_expr(context, left, node, position, last);
  XPathValue r = evaluate_expr(context, right, node, position, last);
  return compare_values(context, e.op, std::move(l), std::move(r));
}

[[gnu::noinline]] XPathValue evaluate_operator(QueryContext& context,
                                               const XPathPredExpr& e,
                                               NodeId node,
                                               std::size_t position,
                                               std::size_t last) {
  const Document& doc = context.doc();
  switch (e.op) {
    case OperatorCode::And:
    case OperatorCode::Or: {
      // Both sides are evaluated whatever the left one gives.
      const bool l =
          evaluate_boolean(context, *e.args[0], node, position, last);
      const bool r =
          evaluate_boolean(context, *e.args[1], node, position, last);
      return e.op == OperatorCode::And ? (l && r) : (l || r);
    }
    case OperatorCode::Eq:
    case OperatorCode::Ne:
    case OperatorCode::Lt:
    case OperatorCode::Le:
    case OperatorCode::Gt:
    case OperatorCode::Ge:
      return evaluate_comparison(context, e, node, position, last);
    case OperatorCode::Add:
    case OperatorCode::Sub:
    case OperatorCode::Mul:
    case OperatorCode::Div:
    case OperatorCode::Mod:
      break;
  }
  const double l = value_to_number(
      evaluate_expr(context, *e.args[0], node, position, last), doc);
  const double r = value_to_number(
      evaluate_expr(context, *e.args[1], node, position, last), doc);
  switch (e.op) {
    case OperatorCode::Add:
      return l + r;
    case OperatorCode::Sub:
      return l - r;
    case OperatorCode::Mul:
      return l * r;
    case OperatorCode::Div:
      // IEEE 754 throughout: a zero divisor gives a signed infinity, or NaN
      // for 0 div 0, so that the sign of a result is never lost.
      return l / r;
    case OperatorCode::Mod:
      return std::fmod(l, r);
    default:
      assert(false && "arithmetic operators only");
      return std::nan("");
  }
}

[[gnu::noinline]] XPathValue evaluate_attribute(const Document& doc,
                                                const XPathPredExpr& e,
                                                NodeId node) {
  if (e.literal == "*") return has_any_attribute(doc, node, e);
  return std::string(attribute_value(doc, node, e));
}

[[gnu::noinline]] XPathValue evaluate_path_expr(QueryContext& context,
                                                const XPathPredExpr& e,
                                                NodeId node) {
  const CompiledQuery& query = path_query(e);
  // The same nodes from every context node: computed once per query.
  if (e.context_free_slot != kNoSlot) return context.context_free_nodes(e);
  const NestedPath nested(context);
  return evaluate_nested(context, std::span<const NodeId>(&node, 1), query);
}

// Whether path node `e` selects a node from `node`.
[[gnu::noinline]] bool path_exists(QueryContext& context,
                                   const XPathPredExpr& e, NodeId node) {
  const CompiledQuery& query = path_query(e);
  if (e.context_free_slot != kNoSlot) {
    return !context.context_free_nodes(e).empty();
  }
  if (const Step* step = closed_axis_step(query)) {
    // Even at the top level: one node's walk answers for the nodes it
    // passes, which are asked about next.
    const NestedPath nested(context);
    return exists_along_closed_axis(context, node, *step, context.existence(e));
  }
  // At the top level each node is asked about about once; below, once per
  // outer candidate, which without the record multiplies the costs of the
  // levels.
  std::uint8_t* known = context.nesting() > 0 ? context.existence(e) : nullptr;
  if (known != nullptr && known[node] != kUnknown) {
    return known[node] == kPresent;
  }
  const NestedPath nested(context);
  const bool exists =
      any_nested_node(context, node, query, [](NodeId) { return true; });
  if (known != nullptr) known[node] = exists ? kPresent : kAbsent;
  return exists;
}

}  // namespace

bool evaluate_boolean(QueryContext& query_context, const XPathPredExpr& expr,
                      NodeId node, std::size_t position, std::size_t last) {
  if (expr.kind == ExprKind::Path) {
    return path_exists(query_context, expr, node);
  }
  return value_to_boolean(
      evaluate_expr(query_context, expr, node, position, last));
}

XPathValue evaluate_expr(QueryContext& query_context, const XPathPredExpr& expr,
                         NodeId node, std::size_t position, std::size_t last) {
  switch (expr.kind) {
    case ExprKind::Number:
      return expr.number;
    case ExprKind::Literal:
      return expr.literal;
    case ExprKind::FunctionCall:
      return call_function(query_context, expr, node, position, last);
    case ExprKind::Operator:
      return evaluate_operator(query_context, expr, node, position, last);
    case ExprKind::Negate:
      return -value_to_number(
          evaluate_expr(query_context, *expr.args[0], node, position, last),
          query_context.doc());
    case ExprKind::AttributeRef:
      return evaluate_attribute(query_context.doc(), expr, node);
    case ExprKind::Path:
      return evaluate_path_expr(query_context, expr, node);
  }
  assert(false && "unknown expression kind");
  return std::string();
}

bool compare_operands(const Document& /*doc*/, OperatorCode op,
                      const XPathValue& left, const XPathValue& right) {
  Scalar a, b;
  read_value(a, XPathValue(left));
  read_value(b, XPathValue(right));
  return compare_scalars(op, a, b);
}

}  // namespace morvaxel::xpath
