// Line breaks are counted with std::count, which the compiler turns into a
// vector loop: LF first, then CR. Only a text that holds CRs (files written
// with CR LF or old Mac line ends) needs a second look, to count each CR LF
// once and a lone CR as a break of its own.
#include "core/source_line.h"

#include <algorithm>
#include <functional>

namespace morvaxel {

std::size_t line_at(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const std::size_t lf =
      static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t cr =
      static_cast<std::size_t>(std::count(before.begin(), before.end(), '\r'));
  if (cr == 0) return 1 + lf;
  std::size_t crlf = 0;
  for (std::size_t i = before.find("\r\n"); i != std::string_view::npos;
       i = before.find("\r\n", i + 2)) {
    ++crlf;
  }
  return 1 + lf + cr - crlf;
}

std::size_t source_line(const Document& doc, NodeId id) {
  if (id == kNoNode || id >= doc.node_count || doc.source == nullptr) return 0;
  const Node& n = doc.nodes[id];
  const char* begin = doc.source;
  const char* end = doc.source + doc.source_size;
  const char* at = nullptr;
  if (n.name != nullptr) {
    at = n.name;
  } else if (is_character_data(n.kind) && !(n.flags & kValueInTextBuffer)) {
    at = begin + n.value_offset;
  }
  // Pointers into other blocks are compared through std::less, which gives
  // a total order where the built-in operators would not.
  if (at == nullptr || std::less<const char*>()(at, begin) ||
      std::less<const char*>()(end, at)) {
    return 0;
  }
  return line_at({begin, doc.source_size},
                 static_cast<std::size_t>(at - begin));
}

}  // namespace morvaxel
