// Value conversions. Numbers go through strtod_l with a "C" locale object made
// once per process and std::to_chars, both independent of the process locale.
// Plain decimals of up to 15 digits, the usual content of documents, are read
// directly with a result identical to strtod's; for the rest, parsing copies
// only the run of bytes that strtod could possibly consume, so a long text
// after a number costs nothing and node values can be read in place although
// they are not NUL-terminated.
#include "xpath/value.h"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace morvaxel::xpath {
namespace {

// isspace in the "C" locale: the whitespace that strtod skips.
bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

// Bytes that may occur in a strtod subject sequence: digits, letters (exponent
// markers, hex digits, "inf", "infinity", "nan"), sign, point, and the
// parentheses and underscore of "nan(...)". Any other byte ends the subject.
bool is_subject_byte(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') ||
         (u >= 'A' && u <= 'Z') || u == '.' || u == '+' || u == '-' ||
         u == '(' || u == ')' || u == '_';
}

constexpr double kTwoPow63 = 9223372036854775808.0;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

enum class Plain { Number, Unsure };

// Reads the common plain decimals ("12", "-3.25", ".5", "7 apples") without
// strtod. With at most 15 digits the digits form an integer that a double
// holds exactly, and dividing it by an exact power of ten rounds once, so the
// result is the correctly rounded value that strtod gives. Anything else
// (more digits, an exponent, hex, infinity and nan words, no digits) is left
// to strtod.
Plain read_plain_decimal(std::string_view text, std::size_t i, double& out) {
  const std::size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::uint64_t mantissa = 0;
  int digits = 0;
  int fraction = 0;
  for (; i < n && is_digit(text[i]); ++i) {
    if (++digits > 15) return Plain::Unsure;
    mantissa = mantissa * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (i < n && text[i] == '.') {
    for (++i; i < n && is_digit(text[i]); ++i) {
      if (++digits > 15) return Plain::Unsure;
      mantissa = mantissa * 10 + static_cast<unsigned>(text[i] - '0');
      ++fraction;
    }
  }
  if (digits == 0) return Plain::Unsure;
  if (i < n) {
    const char c = text[i];
    if (c == 'e' || c == 'E' || c == 'x' || c == 'X') return Plain::Unsure;
  }
  const double value =
      static_cast<double>(mantissa) / kExactPowersOfTen[fraction];
  out = negative ? -value : value;
  return Plain::Number;
}

}  // namespace

locale_t c_locale() {
  static const locale_t locale =
      newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) throw std::bad_alloc();
  return locale;
}

std::string node_string(const Document& doc, NodeId id) {
  std::string out;
  const std::string_view text = node_text(doc, id, out);
  // Text read in place is copied once; text joined into `out` is already
  // there.
  if (text.data() != out.data()) out.assign(text);
  return out;
}

std::string value_to_string(const XPathValue& value, const Document& doc) {
  if (const NodeSet* nodes = std::get_if<NodeSet>(&value)) {
    return nodes->empty() ? std::string() : node_string(doc, nodes->front());
  }
  if (const std::string* s = std::get_if<std::string>(&value)) return *s;
  if (const double* d = std::get_if<double>(&value)) return format_number(*d);
  return std::get<bool>(value) ? "true" : "false";
}

double value_to_number(const XPathValue& value, const Document& doc) {
  double out = std::nan("");
  if (const NodeSet* nodes = std::get_if<NodeSet>(&value)) {
    if (nodes->empty()) return out;
    std::string storage;
    parse_number(node_text(doc, nodes->front(), storage), out);
    return out;
  }
  if (const std::string* s = std::get_if<std::string>(&value)) {
    parse_number(*s, out);
    return out;
  }
  if (const double* d = std::get_if<double>(&value)) return *d;
  return std::get<bool>(value) ? 1.0 : 0.0;
}

bool value_to_boolean(const XPathValue& value) {
  if (const NodeSet* nodes = std::get_if<NodeSet>(&value)) {
    return !nodes->empty();
  }
  if (const std::string* s = std::get_if<std::string>(&value)) {
    return !s->empty();
  }
  if (const double* d = std::get_if<double>(&value)) {
    return *d != 0.0 && !std::isnan(*d);
  }
  return std::get<bool>(value);
}

std::string format_number(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  // 317 characters for the most negative finite double in fixed notation.
  char buffer[328];
  std::to_chars_result end;
  if (d == std::trunc(d) && d >= -kTwoPow63 && d < kTwoPow63) {
    end = std::to_chars(buffer, buffer + sizeof buffer,
                        static_cast<std::int64_t>(d));
  } else {
    // Fixed notation with precision 6 prints exactly what "%f" prints in the
    // "C" locale, without consulting the locale's decimal point.
    end = std::to_chars(buffer, buffer + sizeof buffer, d,
                        std::chars_format::fixed, 6);
  }
  return std::string(buffer, end.ptr);
}

bool parse_number(std::string_view text, double& out) {
  // strtod's whitespace includes the spaces, tabs, CRs and LFs that are
  // trimmed; text of whitespace only is no number.
  std::size_t first = 0;
  while (first < text.size() && is_c_space(text[first])) ++first;
  if (first == text.size()) return false;
  // A subject starts with a sign, a digit, a point, or an infinity or nan
  // word; anything else is no number, whatever follows.
  const char lead = text[first];
  if (!is_digit(lead) && lead != '+' && lead != '-' && lead != '.' &&
      lead != 'i' && lead != 'I' && lead != 'n' && lead != 'N') {
    return false;
  }
  if (read_plain_decimal(text, first, out) == Plain::Number) return true;

  std::size_t end = first;
  while (end < text.size() && is_subject_byte(text[end])) ++end;

  // strtod needs a terminated string; most numbers fit the stack buffer.
  char small[64];
  std::string large;
  const std::size_t length = end - first;
  const char* subject;
  if (length < sizeof small) {
    text.copy(small, length, first);
    small[length] = '\0';
    subject = small;
  } else {
    large.assign(text.substr(first, length));
    subject = large.c_str();
  }

  char* stop = nullptr;
  errno = 0;
  const double value = strtod_l(subject, &stop, c_locale());
  if (stop == subject || errno == ERANGE) return false;
  out = value;
  return true;
}

}  // namespace morvaxel::xpath
