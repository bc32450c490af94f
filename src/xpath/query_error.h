// The errors of a query text that the compiler refuses for what it says
// rather than for how deeply it nests: text that strict reading cannot read,
// and a prefix that the query's prefix mapping does not define. The parsers
// raise UnreadableText at the first such place, pointing into the text they
// read; the compiler's entry points turn it into a QueryError that names the
// offset in the whole query, the reason and the text from there on.
#ifndef MORVAXEL_XPATH_QUERY_ERROR_H_
#define MORVAXEL_XPATH_QUERY_ERROR_H_

#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace morvaxel::xpath {

// A refused query (ValueError in Python). `offset` counts characters (code
// points) of the query text, so it indexes the Python string; npos when the
// error has no one place.
class QueryError : public std::invalid_argument {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  explicit QueryError(const std::string& message)
      : std::invalid_argument(message) {}
  // "REASON at offset N of the query: REST", where N counts the characters
  // of `query` before `where` and REST is the text from there on (shortened
  // when long, control characters shown as spaces, so it stays one line).
  QueryError(std::string_view query, const char* where,
             std::string_view reason);

  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_ = npos;
};

// Raised by the parsers in strict mode: `where` points into the text being
// read (one past its last character for a problem at its end). Never leaves
// the compiler's entry points.
struct UnreadableText : std::exception {
  UnreadableText(const char* where_in, std::string reason_in)
      : where(where_in), reason(std::move(reason_in)) {}
  const char* what() const noexcept override { return reason.c_str(); }

  const char* where;
  std::string reason;
};

// The reason for an unexpected character: "unexpected 'C'", the character
// whole even when it takes several bytes; "unexpected end" at the end.
std::string unexpected_at(std::string_view text, std::size_t pos);

}  // namespace morvaxel::xpath

#endif  // MORVAXEL_XPATH_QUERY_ERROR_H_
