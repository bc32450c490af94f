// The function library: one switch over the functions (each call's name was
// resolved when it was parsed), and byte-wise string helpers. Arguments are
// read lazily through the argument readers, so a function that returns early
// never evaluates the arguments it did not need.
#include "xpath/functions.h"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/derived_tables.h"
#include "core/namespaces.h"
#include "xpath/evaluator.h"

namespace morvaxel::xpath {
namespace {

// Strings are moved out of a value rather than copied.
std::string take_string(XPathValue&& value, const Document& doc) {
  if (std::string* s = std::get_if<std::string>(&value)) return std::move(*s);
  return value_to_string(value, doc);
}

// Rounds half away from zero to a signed 64-bit integer, saturating at its
// ends; NaN gives 0.
std::int64_t round_to_int64(double d) {
  if (std::isnan(d)) return 0;
  const double r = std::round(d);
  if (r >= 9223372036854775808.0) return INT64_MAX;
  if (r <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(r);
}

bool is_normalized_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

[[gnu::noinline]] std::string normalize_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool previous_space = false;
  for (char c : s) {
    if (is_normalized_space(c)) {
      if (!out.empty() && !previous_space) out += ' ';
      previous_space = true;
    } else {
      out += c;
      previous_space = false;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

[[gnu::noinline]] std::string translate(std::string_view s,
                                        std::string_view from,
                                        std::string_view to) {
  // Per byte: -1 keep, -2 delete, else the replacement byte. The first
  // occurrence in `from` decides.
  int map[256];
  for (int& m : map) m = -1;
  for (std::size_t i = 0; i < from.size(); ++i) {
    int& m = map[static_cast<unsigned char>(from[i])];
    if (m != -1) continue;
    m = i < to.size() ? static_cast<unsigned char>(to[i]) : -2;
  }
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const int m = map[static_cast<unsigned char>(c)];
    if (m == -1) {
      out += c;
    } else if (m >= 0) {
      out += static_cast<char>(m);
    }
  }
  return out;
}

// Evaluation state of one call, so the functions below read like the table.
struct Call {
  QueryContext& context;
  const XPathPredExpr& call;
  NodeId node;
  std::size_t position;
  std::size_t last;

  std::string s(std::size_t i) const {
    return argument_as_string(context, call, node, position, last, i);
  }
  double n(std::size_t i) const {
    return argument_as_number(context, call, node, position, last, i);
  }
  bool b(std::size_t i) const {
    return argument_as_boolean(context, call, node, position, last, i);
  }
  NodeSet nodes(std::size_t i) const {
    return argument_as_node_set(context, call, node, position, last, i);
  }
  bool has(std::size_t i) const { return i < call.args.size(); }
  std::string context_string() const {
    std::string text = node_string(context.doc(), node);
    context.tick_bytes(text.size());
    return text;
  }

  // The context node, or with an argument its first node; kNoNode for an
  // argument that gives no node.
  NodeId target_node() const {
    if (!has(0)) return node;
    const NodeSet selected = nodes(0);
    return selected.empty() ? kNoNode : selected.front();
  }

  // The name of target_node(); "" for none.
  std::string_view node_name() const {
    const NodeId target = target_node();
    if (target == kNoNode) return {};
    return context.doc().name_view(target);
  }

  // string-length: an element's text is measured, not joined, when the
  // argument is the context node or a path (of its first node).
  std::uint64_t string_length() const {
    const Document& doc = context.doc();
    if (!has(0)) return node_text_length(doc, node);
    const XPathPredExpr& arg = *call.args[0];
    if (arg.kind == ExprKind::Path && !path_query(arg).is_union) {
      std::uint64_t length = 0;
      auto first = [&](NodeId id) {
        length = node_text_length(doc, id);
        return true;
      };
      if (arg.context_free_slot != kNoSlot) {
        const NodeSet& kept = context.context_free_nodes(arg);
        if (!kept.empty()) first(kept.front());
        return length;
      }
      const NestedPath nested(context);
      any_nested_node(context, node, path_query(arg), first);
      return length;
    }
    return s(0).size();
  }

  std::string substring() const {
    const std::string t = s(0);
    const std::int64_t r = round_to_int64(n(1));
    const std::size_t start = r >= 1 ? static_cast<std::size_t>(r - 1) : 0;
    if (start >= t.size()) return {};
    if (!has(2)) return t.substr(start);
    // The length counts from the clamped start, however far below 1 the
    // requested start was.
    const std::int64_t k = round_to_int64(n(2));
    if (k <= 0) return {};
    return t.substr(start, static_cast<std::uint64_t>(k));
  }

  double sum() const {
    double total = 0;
    std::string storage;
    for (NodeId id : nodes(0)) {
      const std::string_view text = node_text(context.doc(), id, storage);
      context.tick_bytes(text.size());
      double value;
      if (parse_number(text, value)) total += value;
    }
    return total;
  }
};

}  // namespace

std::string argument_as_string(QueryContext& query_context,
                               const XPathPredExpr& call, NodeId node,
                               std::size_t position, std::size_t last,
                               std::size_t index) {
  if (index >= call.args.size()) return {};
  const XPathPredExpr& arg = *call.args[index];
  if (arg.kind == ExprKind::Path) {
    // A path such as "desc" gives the string of its first node, found
    // without building a node-set.
    if (const Step* step = simple_path_step(arg)) {
      std::string out;
      const Document& doc = query_context.doc();
      any_simple_step_node(doc, *step, node, [&](NodeId id) {
        out = node_string(doc, id);
        query_context.tick_bytes(out.size());
        return true;
      });
      return out;
    }
  }
  return take_string(evaluate_expr(query_context, arg, node, position, last),
                     query_context.doc());
}

double argument_as_number(QueryContext& query_context,
                          const XPathPredExpr& call, NodeId node,
                          std::size_t position, std::size_t last,
                          std::size_t index) {
  if (index >= call.args.size()) return std::nan("");
  return value_to_number(
      evaluate_expr(query_context, *call.args[index], node, position, last),
      query_context.doc());
}

bool argument_as_boolean(QueryContext& query_context, const XPathPredExpr& call,
                         NodeId node, std::size_t position, std::size_t last,
                         std::size_t index) {
  if (index >= call.args.size()) return false;
  return evaluate_boolean(query_context, *call.args[index], node, position,
                          last);
}

NodeSet argument_as_node_set(QueryContext& query_context,
                             const XPathPredExpr& call, NodeId node,
                             std::size_t position, std::size_t last,
                             std::size_t index) {
  if (index >= call.args.size()) return {};
  XPathValue value =
      evaluate_expr(query_context, *call.args[index], node, position, last);
  if (NodeSet* nodes = std::get_if<NodeSet>(&value)) return std::move(*nodes);
  return {};
}

XPathValue call_function(QueryContext& query_context, const XPathPredExpr& call,
                         NodeId node, std::size_t position, std::size_t last) {
  const Call c{query_context, call, node, position, last};
  switch (call.function) {
    case Function::True:
      return true;
    case Function::False:
      return false;
    case Function::Not:
      return !c.b(0);
    case Function::Boolean:
      return c.b(0);
    case Function::Position:
      return static_cast<double>(position);
    case Function::Last:
      return static_cast<double>(last);
    case Function::Count:
      // count(//x) in a predicate counts the kept nodes, without a copy.
      if (c.has(0) && call.args[0]->kind == ExprKind::Path) {
        if (const NodeSet* kept =
                context_free_path_nodes(query_context, *call.args[0])) {
          return static_cast<double>(kept->size());
        }
      }
      return static_cast<double>(c.nodes(0).size());
    case Function::Name:
      return std::string(c.node_name());
    case Function::LocalName: {
      std::string_view name = c.node_name();
      if (const std::size_t colon = name.find(':');
          colon != std::string_view::npos) {
        name.remove_prefix(colon + 1);
      }
      return std::string(name);
    }
    case Function::NamespaceUri:
      return std::string();
    case Function::ResolvedNamespaceUri: {
      const NodeId target = c.target_node();
      if (target == kNoNode) return std::string();
      const NamespaceTable& namespaces = namespace_table(query_context.doc());
      return std::string(namespaces.uri(namespaces.namespace_of(target)));
    }
    case Function::String:
      return c.has(0) ? c.s(0) : c.context_string();
    case Function::Contains: {
      const std::string haystack = c.s(0);
      return haystack.find(c.s(1)) != std::string::npos;
    }
    case Function::StartsWith: {
      const std::string text = c.s(0);
      return std::string_view(text).starts_with(c.s(1));
    }
    case Function::EndsWith: {
      const std::string text = c.s(0);
      return std::string_view(text).ends_with(c.s(1));
    }
    case Function::StringLength:
      return static_cast<double>(c.string_length());
    case Function::Substring:
      return c.substring();
    case Function::SubstringBefore: {
      std::string text = c.s(0);
      const std::size_t at = text.find(c.s(1));
      if (at == std::string::npos) return std::string();
      text.resize(at);
      return text;
    }
    case Function::SubstringAfter: {
      const std::string text = c.s(0);
      const std::string separator = c.s(1);
      const std::size_t at = text.find(separator);
      if (at == std::string::npos) return std::string();
      return text.substr(at + separator.size());
    }
    case Function::Concat: {
      std::string out;
      for (std::size_t i = 0; i < call.args.size(); ++i) out += c.s(i);
      return out;
    }
    case Function::NormalizeSpace:
      return normalize_space(c.has(0) ? c.s(0) : c.context_string());
    case Function::Translate: {
      const std::string text = c.s(0);
      const std::string from = c.s(1);
      return translate(text, from, c.s(2));
    }
    case Function::Number: {
      if (c.has(0)) return c.n(0);
      double value = std::nan("");
      parse_number(c.context_string(), value);
      return value;
    }
    case Function::Sum:
      return c.sum();
    case Function::Floor:
      return std::floor(c.n(0));
    case Function::Ceiling:
      return std::ceil(c.n(0));
    case Function::Round:
      return std::floor(c.n(0) + 0.5);
    case Function::Abs:
      return std::fabs(c.n(0));
    case Function::Text:
      return c.context_string();
    case Function::Unknown:
      return std::string();
  }
  return std::string();
}

}  // namespace morvaxel::xpath
