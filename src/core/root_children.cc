// One forward pass over the markup. Comments, CDATA sections, processing
// instructions and the document type declaration are skipped whole (their
// contents may hold '<' and '>'); in a tag, quoted attribute values are
// skipped so that a '>' inside one does not end it. Depth is counted from
// start and end tags, and a run may end only where the depth comes back to
// the root's own.
#include "core/root_children.h"

#include <cstring>

namespace morvaxel {
namespace {

constexpr std::size_t kNotFound = std::string_view::npos;

bool starts_with(std::string_view xml, std::size_t at, std::string_view what) {
  return xml.compare(at, what.size(), what) == 0;
}

// The offset just past `end` searched from `at`, or the text's size.
std::size_t past(std::string_view xml, std::size_t at, std::string_view end) {
  const std::size_t found = xml.find(end, at);
  return found == kNotFound ? xml.size() : found + end.size();
}

// The offset just past the '>' that ends the tag opened at `at`, skipping
// quoted values; the text's size when there is none.
std::size_t past_tag(std::string_view xml, std::size_t at) {
  for (std::size_t i = at + 1; i < xml.size(); ++i) {
    const char c = xml[i];
    if (c == '>') return i + 1;
    if (c == '"' || c == '\'') {
      const std::size_t close = xml.find(c, i + 1);
      if (close == kNotFound) return xml.size();
      i = close;
    }
  }
  return xml.size();
}

// The offset just past a document type declaration opened at `at`: its
// internal subset (in brackets) may hold '>' in declarations, comments and
// quoted literals.
std::size_t past_doctype(std::string_view xml, std::size_t at) {
  int brackets = 0;
  for (std::size_t i = at + 2; i < xml.size(); ++i) {
    const char c = xml[i];
    if (c == '"' || c == '\'') {
      const std::size_t close = xml.find(c, i + 1);
      if (close == kNotFound) return xml.size();
      i = close;
    } else if (c == '<' && starts_with(xml, i, "<!--")) {
      i = past(xml, i + 4, "-->") - 1;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      --brackets;
    } else if (c == '>' && brackets <= 0) {
      return i + 1;
    }
  }
  return xml.size();
}

// The offset past whatever markup that is not an element begins at `at`
// (which holds '<'), or kNotFound when an element's tag begins there.
std::size_t past_other_markup(std::string_view xml, std::size_t at) {
  if (starts_with(xml, at, "<!--")) return past(xml, at + 4, "-->");
  if (starts_with(xml, at, "<![CDATA[")) return past(xml, at + 9, "]]>");
  if (starts_with(xml, at, "<?")) return past(xml, at + 2, "?>");
  if (starts_with(xml, at, "<!")) return past_doctype(xml, at);
  return kNotFound;
}

bool is_name_end(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '>' ||
         c == '/';
}

}  // namespace

std::optional<RootChildren> split_root_children(std::string_view xml,
                                                std::size_t run_bytes) {
  RootChildren root;
  std::size_t i = 0;
  // The prolog: up to the root's start tag.
  for (;;) {
    i = xml.find('<', i);
    if (i == kNotFound) return std::nullopt;
    const std::size_t skipped = past_other_markup(xml, i);
    if (skipped == kNotFound) break;
    i = skipped;
  }
  root.start_tag_begin = i;
  root.start_tag_end = past_tag(xml, i);
  std::size_t name_end = i + 1;
  while (name_end < xml.size() && !is_name_end(xml[name_end])) ++name_end;
  root.name = xml.substr(i + 1, name_end - i - 1);
  if (root.start_tag_end < 2 || xml[root.start_tag_end - 2] == '/' ||
      root.start_tag_end >= xml.size()) {
    return std::nullopt;
  }
  std::size_t run_begin = root.start_tag_end;
  std::size_t depth = 0;
  i = run_begin;
  while ((i = xml.find('<', i)) != kNotFound) {
    const std::size_t skipped = past_other_markup(xml, i);
    if (skipped != kNotFound) {
      i = skipped;
      continue;
    }
    const bool end_tag = i + 1 < xml.size() && xml[i + 1] == '/';
    if (end_tag && depth == 0) break;  // the root's own end tag
    const std::size_t tag_end = past_tag(xml, i);
    if (end_tag) {
      --depth;
    } else if (xml[tag_end - 1] != '>' || xml[tag_end - 2] != '/') {
      ++depth;
    }
    i = tag_end;
    if (depth == 0 && i - run_begin >= run_bytes) {
      root.runs.emplace_back(run_begin, i);
      run_begin = i;
    }
  }
  const std::size_t content_end = i == kNotFound ? xml.size() : i;
  if (content_end > run_begin) root.runs.emplace_back(run_begin, content_end);
  if (root.runs.empty()) return std::nullopt;
  return root;
}

}  // namespace morvaxel
