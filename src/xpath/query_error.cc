// Offsets are counted in characters by skipping UTF-8 continuation bytes, so
// a query with non-ASCII names reports the index a Python user would slice
// the string with.
#include "xpath/query_error.h"

#include <utility>

namespace morvaxel::xpath {
namespace {

constexpr std::size_t kMaxShown = 40;  // characters of the rest shown

bool is_continuation(char c) {
  // UTF-8 continuation bytes have the form 10xxxxxx: in "é" (0xC3 0xA9) the mask leaves 0xC0 for
  // the first byte and 0x80 for the second, so the pair counts as one character.
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t characters(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += is_continuation(c) ? 0 : 1;
  return count;
}

std::string format(std::string_view query, std::size_t at,
                   std::string_view reason, std::size_t offset) {
  std::string rest;
  std::size_t shown = 0;
  for (std::size_t i = at; i < query.size(); ++i) {
    const char c = query[i];
    // Only a character's first byte raises the count, so the cut falls between characters: the
    // 41st becomes "...".
    if (!is_continuation(c) && ++shown > kMaxShown) {
      rest += "...";
      break;
    }
    // Without the cast, bytes from 0x80 up would be negative where char is signed and turn into
    // spaces.
    rest += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  }
  std::string message(reason);
  message += " at offset " + std::to_string(offset) + " of the query";
  if (rest.empty()) {
    message += " (its end)";
  } else {
    message += ": ";
    message += rest;
  }
  return message;
}

std::size_t offset_in(std::string_view query, const char* where) {
  // `where` must point into the buffer `query` views, not a copy; the clamp keeps substr from
  // throwing.
  std::size_t at = static_cast<std::size_t>(where - query.data());
  return at > query.size() ? query.size() : at;
}

}  // namespace

// The base is built before offset_, so the message cannot use that member and the offset is
// computed twice.
QueryError::QueryError(std::string_view query, const char* where,
                       std::string_view reason)
    : std::invalid_argument(
          format(query, offset_in(query, where), reason,
                 characters(query.substr(0, offset_in(query, where))))),
      offset_(characters(query.substr(0, offset_in(query, where)))) {}

std::string unexpected_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return "unexpected end";
  if (static_cast<unsigned char>(text[pos]) < 0x20) {
    return "unexpected control character";
  }
  std::size_t end = pos + 1;
  while (end < text.size() && is_continuation(text[end])) ++end;
  // A single quote is shown inside double quotes, so it stays readable.
  const char quote = text[pos] == '\'' ? '"' : '\'';
  std::string reason = "unexpected ";
  reason += quote;
  reason.append(text.substr(pos, end - pos));
  reason += quote;
  return reason;
}

}  // namespace morvaxel::xpath
