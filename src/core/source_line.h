// Where a node stands in the text it was parsed from, as a line number.
// Nothing is recorded while parsing: a node's name or value points into the
// source, so its line is found on request by counting the line breaks before
// that point. A document decoded from another encoding is parsed from its
// UTF-8 form, which has the same line breaks as the text the caller gave, so
// the number is the caller's line either way.
#ifndef MORVAXEL_CORE_SOURCE_LINE_H_
#define MORVAXEL_CORE_SOURCE_LINE_H_

#include <cstddef>
#include <string_view>

#include "core/document.h"

namespace morvaxel {

// The 1-based line of byte `offset` of `text` (an offset past the end counts
// the whole text). A line ends at LF, at CR LF, and at a CR that no LF
// follows, as XML reads line ends. Never fails.
std::size_t line_at(std::string_view text, std::size_t offset);

// The 1-based source line where node `id` starts: an element's or an
// attribute's name, a processing instruction's target, the characters of
// a text, CDATA or comment node. 0 when the node has no place in the source:
// the document node, node 0, a value decoded into the text buffer, a node
// built by hand. Costs one pass over the source up to the node.
std::size_t source_line(const Document& doc, NodeId id);

}  // namespace morvaxel

#endif  // MORVAXEL_CORE_SOURCE_LINE_H_
