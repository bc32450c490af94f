// The function library: one switch over the functions (each call's name was
// resolved when it was parsed), and byte-wise string helpers. Arguments are
// read lazily through the argument readers, so a function that returns early
// never evaluates the arguments it did not need.
#include "xpath/functions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/derived_tables.h"
#include "core/namespaces.h"
#include "xpath/evaluator.h"
#include "xpath/substring_search.h"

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

// normalize-space as a stream: pieces of text go in, the normalized text
// comes out in chunks of at most kChunk bytes to emit(chunk), which returns
// true to stop. Runs of the four space characters become one space, written
// only once a later non-space shows it is not trailing, so the chunks are
// exactly the result. `read` counts the bytes taken in.
class SpaceNormalizer {
 public:
  static constexpr std::size_t kChunk = 4096;

  template <typename Emit>
  bool feed(std::string_view piece, Emit&& emit) {
    std::size_t i = 0;
    const std::size_t start = read;
    bool stopped = false;
    while (i < piece.size() && !stopped) {
      if (is_normalized_space(piece[i])) {
        space_pending_ = started_;
        ++i;
        continue;
      }
      const std::size_t end = std::min(piece.size(), i + kChunk);
      std::size_t j = i + 1;
      while (j < end && !is_normalized_space(piece[j])) ++j;
      if (space_pending_) {
        space_pending_ = false;
        if (emit(std::string_view(" "))) {
          stopped = true;
          break;
        }
      }
      started_ = true;
      stopped = emit(piece.substr(i, j - i));
      i = j;
    }
    read = start + i;
    return stopped;
  }

  std::size_t read = 0;

 private:
  bool started_ = false;
  bool space_pending_ = false;
};

[[gnu::noinline]] std::string normalize_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  SpaceNormalizer().feed(s, [&](std::string_view chunk) {
    out.append(chunk);
    return false;
  });
  return out;
}

// Needles up to this long are searched for across the pieces of a text;
// past it the text is joined, since each piece would cost a needle's length.
constexpr std::size_t kLongestStreamedNeedle = 4096;

// Whether the text of `node` contains `needle`, read piece by piece in
// place. A needle that spans pieces is looked for in the last
// needle.size() - 1 bytes read joined with the head of the next piece; those
// bytes are a view of the piece they lie in, and copied only when they come
// from several, so a text of one piece copies nothing.
bool text_contains(QueryContext& context, NodeId node,
                   std::string_view needle) {
  if (needle.empty()) return true;
  const std::size_t keep = needle.size() - 1;
  std::string_view tail;
  std::string carry;   // holds `tail` when it spans pieces
  std::string joined;  // tail and the next piece's head; reused
  std::vector<NodeId> ancestors;
  return any_text_piece(
      context.doc(), node, ancestors, [&](std::string_view piece) {
        context.tick();
        if (!tail.empty()) {
          joined.assign(tail);
          joined.append(piece.substr(0, std::min(piece.size(), keep)));
          if (find_substring(joined, needle) != std::string_view::npos) {
            return true;
          }
        }
        if (const std::size_t at = find_substring(piece, needle);
            at != std::string_view::npos) {
          context.tick_bytes(at + needle.size());
          return true;
        }
        context.tick_bytes(piece.size());
        if (piece.size() >= keep) {
          tail = piece.substr(piece.size() - keep);
        } else {
          joined.assign(tail);
          joined.append(piece);
          if (joined.size() > keep) joined.erase(0, joined.size() - keep);
          carry.swap(joined);
          tail = carry;
        }
        return false;
      });
}

// Whether the text of `node` starts with `prefix`, reading no further than
// the prefix.
bool text_starts_with(QueryContext& context, NodeId node,
                      std::string_view prefix) {
  std::size_t matched = 0;
  bool differs = false;
  std::vector<NodeId> ancestors;
  if (prefix.empty()) return true;
  any_text_piece(context.doc(), node, ancestors, [&](std::string_view piece) {
    const std::size_t n = std::min(piece.size(), prefix.size() - matched);
    context.tick_bytes(n);
    if (piece.substr(0, n) != prefix.substr(matched, n)) {
      differs = true;
      return true;
    }
    matched += n;
    return matched == prefix.size();
  });
  return !differs && matched == prefix.size();
}

// Feeds the text of `node` through a SpaceNormalizer to emit.
template <typename Emit>
void normalize_text(QueryContext& context, NodeId node, Emit&& emit) {
  SpaceNormalizer normalizer;
  std::vector<NodeId> ancestors;
  any_text_piece(context.doc(), node, ancestors, [&](std::string_view piece) {
    context.tick();
    const std::size_t before = normalizer.read;
    const bool stop = normalizer.feed(piece, emit);
    context.tick_bytes(normalizer.read - before);
    return stop;
  });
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
  // s(i), read in place when the argument is a literal, else kept in
  // `storage`.
  std::string_view sv(std::size_t i, std::string& storage) const {
    if (has(i) && call.args[i]->kind == ExprKind::Literal) {
      return call.args[i]->literal;
    }
    storage = s(i);
    return storage;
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

  // Whether argument i reads as the text of one node, which is then set in
  // `text_node`: the context node for a missing argument, the first node of
  // a path that is no union (kNoNode, whose text is empty, for none). Such
  // a text can be read piece by piece instead of joined.
  bool node_of_text(std::size_t i, NodeId& text_node) const {
    if (!has(i)) {
      text_node = node;
      return true;
    }
    const XPathPredExpr& arg = *call.args[i];
    if (arg.kind != ExprKind::Path || path_query(arg).is_union) return false;
    text_node = kNoNode;
    if (arg.context_free_slot != kNoSlot) {
      const NodeSet& kept = context.context_free_nodes(arg);
      if (!kept.empty()) text_node = kept.front();
      return true;
    }
    if (const Step* step = simple_path_step(arg)) {
      // A child or self step without predicates ("desc"): its first node is
      // read straight from the table.
      any_simple_step_node(context.doc(), *step, node, [&](NodeId id) {
        text_node = id;
        return true;
      });
      return true;
    }
    const NestedPath nested(context);
    any_nested_node(context, node, path_query(arg), [&](NodeId id) {
      text_node = id;
      return true;
    });
    return true;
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

std::optional<bool> normalized_text_equals(QueryContext& query_context,
                                           const XPathPredExpr& call,
                                           NodeId node, std::string_view text) {
  const Call c{query_context, call, node, 1, 1};
  NodeId text_node;
  if (!c.node_of_text(0, text_node)) return std::nullopt;
  std::size_t matched = 0;
  bool differs = false;
  normalize_text(query_context, text_node, [&](std::string_view chunk) {
    if (text.substr(matched, chunk.size()) != chunk) {
      differs = true;
      return true;
    }
    matched += chunk.size();
    return false;
  });
  return !differs && matched == text.size();
}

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
    case Function::LocalName:
      return std::string(local_part(c.node_name()));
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
      // An element's text is scanned in place, never joined.
      NodeId text_node;
      if (c.has(0) && c.node_of_text(0, text_node)) {
        std::string storage;
        const std::string_view needle = c.sv(1, storage);
        if (needle.size() <= kLongestStreamedNeedle) {
          return text_contains(query_context, text_node, needle);
        }
        return node_string(query_context.doc(), text_node).find(needle) !=
               std::string::npos;
      }
      const std::string haystack = c.s(0);
      std::string storage;
      return find_substring(haystack, c.sv(1, storage)) !=
             std::string_view::npos;
    }
    case Function::StartsWith: {
      NodeId text_node;
      if (c.has(0) && c.node_of_text(0, text_node)) {
        return text_starts_with(query_context, text_node, c.s(1));
      }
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
    case Function::NormalizeSpace: {
      NodeId text_node;
      if (!c.node_of_text(0, text_node)) return normalize_space(c.s(0));
      std::string out;
      out.reserve(node_text_length(query_context.doc(), text_node));
      normalize_text(query_context, text_node, [&](std::string_view chunk) {
        out.append(chunk);
        return false;
      });
      return out;
    }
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
