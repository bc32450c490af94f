// XPath values and the conversions between their four kinds. A value is a
// variant of a node-set, a byte string, a double and a boolean; every part of
// the engine converts values only through the functions here, so one set of
// rules holds everywhere. Numbers are read and written as in the "C" locale
// whatever the process locale is, because a query's meaning must not change
// with the host program's locale settings.
#ifndef MORVAXEL_XPATH_VALUE_H_
#define MORVAXEL_XPATH_VALUE_H_

#include <locale.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/block.h"
#include "core/document.h"

namespace morvaxel::xpath {

// A "C" locale object, made once per process, for the C functions that take
// one (strtod_l), so that no number is read by the host program's locale.
// Throws std::bad_alloc when it cannot be made.
locale_t c_locale();

// A sequence of nodes of one document. Not a mathematical set: it may hold
// repeats and need not be in document order; only a union merge sorts it.
// A long one keeps its pages for the next (core/block.h).
using NodeSet = std::vector<NodeId, BlockAllocator<NodeId>>;

// The alternatives keep this order everywhere: index 0 node-set, 1 string,
// 2 number, 3 boolean.
using XPathValue = std::variant<NodeSet, std::string, double, bool>;

// node_text (core/document.h) as a string of its own: the text of one node
// as every comparison and function reads it. Never fails.
std::string node_string(const Document& doc, NodeId id);

// String of a value: node-set -> node string of its first node ("" when
// empty); string -> itself; number -> format_number; boolean -> "true" or
// "false". Never fails.
std::string value_to_string(const XPathValue& value, const Document& doc);

// Number of a value: number -> itself; boolean -> 1 or 0; string and
// node-set -> parse_number of their string, NaN when that fails. Never fails.
double value_to_number(const XPathValue& value, const Document& doc);

// Truth of a value: a non-empty node-set, a non-empty string, a number that is
// neither zero nor NaN, or true.
bool value_to_boolean(const XPathValue& value);

// Text of a number: "NaN", "Infinity", "-Infinity"; a whole number in the
// signed 64-bit range as its plain digits (-0 gives "0"); anything else as
// printf's "%f" would write it in the "C" locale: the integer part, "." and six
// correctly rounded decimals, never an exponent.
std::string format_number(double d);

// Reads a number from text with strtod's subject syntax in the "C" locale
// (leading whitespace, sign, decimal with exponent, hexadecimal with binary
// exponent, infinity and nan words), ignoring whatever follows the longest
// number prefix. Returns false, leaving `out` unchanged, when no number starts
// the text or the value is out of the double's range (overflow or underflow);
// otherwise sets `out` and returns true.
// Takes a view (a std::string converts to it) so that node values can be read
// in place without a copy.
bool parse_number(std::string_view text, double& out);

}  // namespace morvaxel::xpath

#endif  // MORVAXEL_XPATH_VALUE_H_
