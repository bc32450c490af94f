// The location path parser: one left-to-right pass over the text with an
// index, building steps for as long as the text fits and returning what it
// has at the first place it does not. Predicate texts are cut out with a
// quote-aware bracket scan and handed to the expression parser as views, one
// level deeper than the path itself. Character classes are plain ASCII tests,
// so the process locale never changes what a query means.
#include "xpath/path_parser.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "xpath/expr_parser.h"
#include "xpath/query_error.h"

namespace morvaxel::xpath {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_name_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == ':' || c == '_';
}

struct AxisName {
  std::string_view name;
  Axis axis;
};

constexpr AxisName kAxisNames[] = {
    {"child", Axis::Child},
    {"descendant", Axis::Descendant},
    {"descendant-or-self", Axis::DescendantOrSelf},
    {"parent", Axis::Parent},
    {"self", Axis::Self},
    {"attribute", Axis::Attribute},
    {"ancestor", Axis::Ancestor},
    {"ancestor-or-self", Axis::AncestorOrSelf},
    {"following-sibling", Axis::FollowingSibling},
    {"preceding-sibling", Axis::PrecedingSibling},
};

// An unknown axis name selects the child axis rather than ending the path;
// `known` tells which it was.
Axis axis_named(std::string_view name, bool& known) {
  known = true;
  for (const AxisName& entry : kAxisNames) {
    if (entry.name == name) return entry.axis;
  }
  known = false;
  return Axis::Child;
}

Step any_node_step(Axis axis) {
  Step step;
  step.axis = axis;
  step.test = NodeTest::AnyNode;
  return step;
}

struct Scanner {
  std::string_view text;
  std::size_t pos = 0;
  ReadOptions read = {};

  bool at_end() const { return pos >= text.size(); }
  bool at(char c) const { return pos < text.size() && text[pos] == c; }
  bool next_is(char c) const {
    return pos + 1 < text.size() && text[pos + 1] == c;
  }
  bool at_word(std::string_view word) const {
    return text.substr(pos).starts_with(word);
  }
  void skip_blanks() {
    while (pos < text.size() && is_blank(text[pos])) ++pos;
  }
  // The run of name characters at pos, which the caller moves past. With
  // `stop_at_axis`, the run ends before a "::".
  std::string_view name_run(bool stop_at_axis) const {
    std::size_t end = pos;
    while (end < text.size() && is_name_char(text[end])) {
      if (stop_at_axis && text[end] == ':' && end + 1 < text.size() &&
          text[end + 1] == ':') {
        break;
      }
      ++end;
    }
    return text.substr(pos, end - pos);
  }
  // A name test: a name, or with prefixed wildcards also "p:*". Lax reading
  // keeps a "::" in the name (which then matches nothing); strict reading
  // ends the name there, so the "::" is refused as what follows it.
  std::string_view take_name() {
    std::string_view name = name_run(/*stop_at_axis=*/read.strict);
    pos += name.size();
    return extend_to_wildcard(name);
  }
  std::string_view extend_to_wildcard(std::string_view name) {
    if (read.prefixed_wildcards && name.size() > 1 && name.back() == ':' &&
        at('*')) {
      ++pos;
      return text.substr(pos - name.size() - 1, name.size() + 1);
    }
    return name;
  }
  // In strict reading, refuses the text at `at` for `reason`.
  void refuse(std::size_t at, std::string reason) const {
    if (read.strict) throw UnreadableText(text.data() + at, std::move(reason));
  }
  // In strict reading, refuses what stands at pos unless it is the end.
  void refuse_rest() const {
    if (!at_end()) refuse(pos, unexpected_at(text, pos));
  }
  // In strict reading, refuses an empty name test that ends at pos.
  void refuse_empty(std::string_view name, const char* what) const {
    if (name.empty()) refuse(pos, what);
  }
};

// The node test after "axis::". Only "text()" and "node()" are calls here;
// "comment(" reads as the name "comment" followed by a "(" that ends the path.
void read_test_after_axis(Scanner& s, Step& step) {
  if (s.at_word("text()")) {
    step.test = NodeTest::TextNode;
    s.pos += 6;
  } else if (s.at_word("node()")) {
    step.test = NodeTest::AnyNode;
    s.pos += 6;
  } else if (s.at('*')) {
    step.test = NodeTest::Wildcard;
    ++s.pos;
  } else {
    step.test_name = s.take_name();
    s.refuse_empty(step.test_name, "expected a node test");
  }
}

// step-head: ".." | "." | "@" ("*" | name) | "*" | "text()" | "comment()"
//          | "node()" | (axis-name "::")? test
// Returns false, consuming nothing, when nothing here can begin a step.
bool read_axis_and_test(Scanner& s, Step& step) {
  if (s.at('.') && s.next_is('.')) {
    step = any_node_step(Axis::Parent);
    s.pos += 2;
    return true;
  }
  if (s.at('.') &&
      (s.pos + 1 == s.text.size() || s.next_is('/') || s.next_is('['))) {
    step = any_node_step(Axis::Self);
    ++s.pos;
    return true;
  }
  if (s.at('@')) {
    step.axis = Axis::Attribute;
    ++s.pos;
    if (s.at('*')) {
      step.test = NodeTest::Wildcard;
      ++s.pos;
    } else {
      step.test_name = s.take_name();
      s.refuse_empty(step.test_name, "expected a name after '@'");
    }
    return true;
  }
  if (s.at('*')) {
    step.test = NodeTest::Wildcard;
    ++s.pos;
    return true;
  }
  if (s.at_word("text()")) {
    step.test = NodeTest::TextNode;
    s.pos += 6;
    return true;
  }
  if (s.at_word("comment()")) {
    step.test = NodeTest::CommentNode;
    s.pos += 9;
    return true;
  }
  if (s.at_word("node()")) {
    step.test = NodeTest::AnyNode;
    s.pos += 6;
    return true;
  }
  std::string_view run = s.name_run(/*stop_at_axis=*/true);
  if (run.empty()) return false;
  s.pos += run.size();
  if (s.at_word("::")) {
    bool known;
    step.axis = axis_named(run, known);
    if (!known)
      s.refuse(s.pos - run.size(), "unknown axis '" + std::string(run) + "'");
    s.pos += 2;
    read_test_after_axis(s, step);
  } else {
    step.test_name = s.extend_to_wildcard(run);
  }
  return true;
}

// The position of the "]" that closes a predicate whose text starts at
// `pos`, or the end of the text. Brackets nest, and quotes hide brackets up
// to the next quote of the same kind.
std::size_t predicate_end(std::string_view text, std::size_t pos) {
  std::size_t open = 1;
  while (pos < text.size()) {
    char ch = text[pos];
    if (ch == '[') {
      ++open;
    } else if (ch == ']') {
      if (--open == 0) return pos;
    } else if (ch == '\'' || ch == '"') {
      pos = text.find(ch, pos + 1);
      if (pos == std::string_view::npos) return text.size();
    }
    ++pos;
  }
  return text.size();
}

// A predicate read strictly: its whole text must be one expression, and a
// "[" left open is named unless something before the end of the text went
// wrong first.
[[gnu::noinline]] void read_strict_predicate(Scanner& s, Step& step,
                                             ExprCursor& cursor,
                                             std::size_t open,
                                             std::size_t end) {
  const bool closed = end < s.text.size();
  try {
    step.predicates.push_back(parse_expression(cursor));
    refuse_unread(cursor);
  } catch (const UnreadableText& e) {
    if (closed || e.where != s.text.data() + s.text.size()) throw;
  }
  if (!closed) s.refuse(open, "'[' is not closed");
}

// predicates: ("[" blanks expression-text "]"?)*
// A blank before "[" ends the step instead.
void read_predicates(Scanner& s, Step& step, int depth) {
  while (s.at('[')) {
    const std::size_t open = s.pos;
    ++s.pos;
    s.skip_blanks();
    std::size_t start = s.pos;
    std::size_t end = predicate_end(s.text, start);
    ExprCursor cursor{s.text.substr(start, end - start), /*pos=*/0,
                      /*depth=*/depth + 1, s.read};
    if (s.read.strict) {
      read_strict_predicate(s, step, cursor, open, end);
    } else {
      step.predicates.push_back(parse_expression(cursor));
    }
    s.pos = end < s.text.size() ? end + 1 : end;
  }
}

// Moves past the predicates at pos without parsing them.
void skip_predicates(Scanner& s) {
  while (s.at('[')) {
    std::size_t end = predicate_end(s.text, s.pos + 1);
    s.pos = end < s.text.size() ? end + 1 : end;
  }
}

}  // namespace

std::size_t step_head_length(std::string_view text, const ReadOptions& read) {
  Scanner s{text, 0, {.prefixed_wildcards = read.prefixed_wildcards}};
  Step unused;
  return read_axis_and_test(s, unused) ? s.pos : 0;
}

std::size_t predicate_group_length(std::string_view text) {
  if (text.empty() || text[0] != '[') return 0;
  std::size_t end = predicate_end(text, 1);
  return end < text.size() ? end + 1 : end;
}

// tail: predicates ("/" "/"? (step-head predicates)?)*
std::size_t path_tail_length(std::string_view text, const ReadOptions& read) {
  Scanner s{text, 0, {.prefixed_wildcards = read.prefixed_wildcards}};
  for (;;) {
    skip_predicates(s);
    if (!s.at('/')) return s.pos;
    ++s.pos;
    if (s.at('/')) ++s.pos;
    Step unused;
    if (!read_axis_and_test(s, unused)) return s.pos;
  }
}

// path: blanks ("/" "/"?)? (step ("/" "/"?))*, ending at the first text that
// fits no step; a trailing "/" or "//" is accepted.
LocationPath parse_location_path(std::string_view text, int depth,
                                 const ReadOptions& read) {
  if (depth > kMaxQueryDepth) throw_query_too_deep();
  LocationPath path;
  Scanner s{text, 0, read};
  s.skip_blanks();
  if (s.at('/')) {
    path.absolute = true;
    ++s.pos;
    if (s.at('/')) {
      path.steps.push_back(any_node_step(Axis::DescendantOrSelf));
      ++s.pos;
    }
  }
  for (;;) {
    s.skip_blanks();
    if (s.at_end()) return path;
    Step step;
    if (s.at('|') || !read_axis_and_test(s, step)) {
      s.refuse_rest();
      return path;
    }
    read_predicates(s, step, depth);
    path.steps.push_back(std::move(step));
    s.skip_blanks();
    if (!s.at('/')) {
      s.refuse_rest();
      return path;
    }
    ++s.pos;
    if (s.at('/')) {
      path.steps.push_back(any_node_step(Axis::DescendantOrSelf));
      ++s.pos;
    }
  }
}

}  // namespace morvaxel::xpath
