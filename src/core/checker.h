// The well-formedness checker: reports start and end tags that do not pair up
// by name or are not properly nested, and nothing else. It shares no code or
// state with the parser and has scanning rules of its own, chosen to be cheap:
// text is skipped wholesale, comments, CDATA sections, processing instructions
// and declarations are skipped to their first terminator (a document type
// declaration, like the parser's, to the '>' outside its brackets), and tag
// names are compared as exact bytes.
#ifndef MORVAXEL_CORE_CHECKER_H_
#define MORVAXEL_CORE_CHECKER_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/interrupt.h"

namespace morvaxel {

// Scans `xml` once and returns one message per nesting problem, in the order
// found; an empty vector means none was found. The messages are
//   "End tag </x> without matching start tag"     (no tag open),
//   "Mismatched tags: expected </x>, got </y>"    (innermost open tag is x;
//                                                  it is closed anyway),
//   "Unclosed tag: <x>"                           (still open at the end,
//                                                  innermost first),
// with the names copied byte for byte from the input.
//
// Scanning rules:
// - "<?" runs to the first "?>" after it, the '?' included ("<?>" is whole).
// - "<!-" opens a comment (one dash is enough) that runs to the first "-->"
//   after "<!-", so "<!--->" is whole; "<![CDATA[" runs to the first "]]>";
//   any other "<!" runs to the first '>', brackets not counted.
// - A tag name runs from after '<' (or "</") to the first '>', whitespace
//   (space, \t, \n, \v, \f, \r) or, in start tags only, '/'. An empty start
//   tag name is never pushed.
// - In a start tag, quoted attribute values ('...' or "...") are skipped when
//   looking for the tag's end, so '/' and '>' inside them do not count. "/>"
//   closes the tag; a '/' followed by anything else drops the tag and the scan
//   resumes after the '/'.
// - A '<' as the last byte is ignored.
// - An unterminated comment, CDATA section, processing instruction,
//   declaration, end tag or start tag (an unclosed quote included) ends the
//   scan; the open tags are then reported as unclosed, an unterminated start
//   tag with a name included.
//
// Never fails on any input; only allocation can throw (std::bad_alloc).
// `interrupt`, when given, is polled every few thousand tags or about a
// megabyte, and its check may throw to abandon the work.
std::vector<std::string> check_well_formed(
    std::string_view xml, const Interrupt* interrupt = nullptr);

}  // namespace morvaxel

#endif  // MORVAXEL_CORE_CHECKER_H_
