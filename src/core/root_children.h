// Splitting a well-formed document's root element into runs of its children,
// so that a reader that only looks at one child at a time can parse a few
// megabytes at once instead of holding the node table of the whole document.
// The scan only finds where tags begin and end; it trusts the input to be
// well-formed (check it first) and makes no tree.
#ifndef MORVAXEL_CORE_ROOT_CHILDREN_H_
#define MORVAXEL_CORE_ROOT_CHILDREN_H_

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace morvaxel {

// Where the root element's parts lie in the text, as offsets.
struct RootChildren {
  // The root's start tag, '<' to '>' inclusive.
  std::size_t start_tag_begin = 0;
  std::size_t start_tag_end = 0;
  // The root's name as written (prefix included).
  std::string_view name;
  // Consecutive ranges [first, second) of the root's content, together
  // covering all of it, each ending where a child node of the root ends
  // (an element's end tag, or the content's end), none of less than
  // `run_bytes` except the last.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
};

// The root of `xml`, or nullopt when it has no content (an empty or
// self-closed root) or none is found. `xml` must be well-formed (see
// core/checker.h); otherwise the runs are unspecified but stay inside the
// text. Throws only std::bad_alloc.
std::optional<RootChildren> split_root_children(std::string_view xml,
                                                std::size_t run_bytes);

}  // namespace morvaxel

#endif  // MORVAXEL_CORE_ROOT_CHILDREN_H_
