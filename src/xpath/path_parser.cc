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

// An unknown axis name selects the child axis rather than ending the path.
Axis axis_named(std::string_view name) {
  for (const AxisName& entry : kAxisNames) {
    if (entry.name == name) return entry.axis;
  }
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
  std::string_view take_name() {
    std::string_view name = name_run(/*stop_at_axis=*/false);
    pos += name.size();
    return name;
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
    step.axis = axis_named(run);
    s.pos += 2;
    read_test_after_axis(s, step);
  } else {
    step.test_name = run;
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

// predicates: ("[" blanks expression-text "]"?)*
// A blank before "[" ends the step instead.
void read_predicates(Scanner& s, Step& step, int depth) {
  while (s.at('[')) {
    ++s.pos;
    s.skip_blanks();
    std::size_t start = s.pos;
    std::size_t end = predicate_end(s.text, start);
    ExprCursor cursor{s.text.substr(start, end - start), /*pos=*/0,
                      /*depth=*/depth + 1};
    step.predicates.push_back(parse_expression(cursor));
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

std::size_t step_head_length(std::string_view text) {
  Scanner s{text};
  Step unused;
  return read_axis_and_test(s, unused) ? s.pos : 0;
}

std::size_t predicate_group_length(std::string_view text) {
  if (text.empty() || text[0] != '[') return 0;
  std::size_t end = predicate_end(text, 1);
  return end < text.size() ? end + 1 : end;
}

// tail: predicates ("/" "/"? (step-head predicates)?)*
std::size_t path_tail_length(std::string_view text) {
  Scanner s{text};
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
LocationPath parse_location_path(std::string_view text, int depth) {
  if (depth > kMaxQueryDepth) throw_query_too_deep();
  LocationPath path;
  Scanner s{text};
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
    if (s.at_end() || s.at('|')) return path;
    Step step;
    if (!read_axis_and_test(s, step)) return path;
    read_predicates(s, step, depth);
    path.steps.push_back(std::move(step));
    s.skip_blanks();
    if (!s.at('/')) return path;
    ++s.pos;
    if (s.at('/')) {
      path.steps.push_back(any_node_step(Axis::DescendantOrSelf));
      ++s.pos;
    }
  }
}

}  // namespace morvaxel::xpath
