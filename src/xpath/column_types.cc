// One pass over a column's cells, each read in a few comparisons: its form is
// a plain integer, a plain decimal, text, or anything else; the column's type
// follows from the forms it holds and stops at the first "anything else".
// Words that readers take for numbers, booleans or missing values are caught
// case-blind after trimming, a superset of any reader's exact list: a word
// caught too eagerly only sends its column to the reader's own inference.
#include "xpath/column_types.h"

#include <array>
#include <cstddef>

namespace morvaxel::xpath {
namespace {

enum class CellForm { Integer, Decimal, Text, Other };

struct CellRead {
  CellForm form = CellForm::Other;
  int digits = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
         c == '\v';
}

// Characters a number can be written with, spaces and exponents included.
bool is_number_char(char c) {
  return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' ||
         c == 'E' || is_space(c);
}

// Lower-case words (after trimming) that read as a number, a boolean or a
// missing value.
constexpr std::array<std::string_view, 24> kWords = {
    "nan",      "+nan",      "-nan",      "inf",    "+inf",     "-inf",
    "infinity", "+infinity", "-infinity", "true",   "false",    "null",
    "none",     "na",        "n/a",       "#n/a",   "#n/a n/a", "#na",
    "<na>",     "-1.#ind",   "-1.#qnan",  "1.#ind", "1.#qnan",  "nat",
};
constexpr std::size_t kLongestWord = 9;

bool is_special_word(std::string_view cell) {
  while (!cell.empty() && is_space(cell.front())) cell.remove_prefix(1);
  while (!cell.empty() && is_space(cell.back())) cell.remove_suffix(1);
  if (cell.empty() || cell.size() > kLongestWord) return cell.empty();
  char lower[kLongestWord];
  for (std::size_t i = 0; i < cell.size(); ++i) {
    const char c = cell[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view word(lower, cell.size());
  for (std::string_view w : kWords) {
    if (w == word) return true;
  }
  return false;
}

CellRead read_form(std::string_view cell) {
  std::size_t i = 0;
  if (!cell.empty() && (cell[0] == '+' || cell[0] == '-')) i = 1;
  int digits = 0;
  bool point = false;
  for (; i < cell.size(); ++i) {
    if (is_digit(cell[i])) {
      ++digits;
    } else if (cell[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (i == cell.size() && digits > 0) {
    return {point ? CellForm::Decimal : CellForm::Integer, digits};
  }
  if (is_special_word(cell)) return {};
  for (char c : cell) {
    if (!is_number_char(c)) return {CellForm::Text, 0};
  }
  return {};
}

}  // namespace

ColumnTyping column_type(const Column& column) {
  bool any_missing = false;
  bool any_text = false;
  bool integral = true;
  std::size_t present = 0;
  int max_digits = 0;
  for (const std::optional<std::string_view>& cell : column.cells) {
    if (!cell) {
      any_missing = true;
      continue;
    }
    ++present;
    const CellRead read = read_form(*cell);
    switch (read.form) {
      case CellForm::Other:
        return {};
      case CellForm::Text:
        any_text = true;
        break;
      case CellForm::Decimal:
        integral = false;
        [[fallthrough]];
      case CellForm::Integer:
        if (read.digits > max_digits) max_digits = read.digits;
        break;
    }
  }
  if (any_text) return {ColumnType::Text, false};
  if (present == 0) return {};
  if (!any_missing && integral && max_digits <= 18) {
    return {ColumnType::Integer, true};
  }
  if (max_digits <= 15) return {ColumnType::Number, integral};
  return {};
}

std::int64_t read_integer_cell(std::string_view cell) {
  bool negative = false;
  std::size_t i = 0;
  if (cell[0] == '+' || cell[0] == '-') {
    negative = cell[0] == '-';
    i = 1;
  }
  std::int64_t value = 0;
  for (; i < cell.size(); ++i) value = value * 10 + (cell[i] - '0');
  return negative ? -value : value;
}

double read_number_cell(std::string_view cell) {
  // At most 15 digits: the digits as an integer and the power of ten are
  // both exact doubles, so one division rounds correctly.
  static constexpr std::array<double, 16> kPowers = {
      1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  bool negative = false;
  std::size_t i = 0;
  if (cell[0] == '+' || cell[0] == '-') {
    negative = cell[0] == '-';
    i = 1;
  }
  std::int64_t mantissa = 0;
  int scale = 0;
  bool point = false;
  for (; i < cell.size(); ++i) {
    if (cell[i] == '.') {
      point = true;
      continue;
    }
    mantissa = mantissa * 10 + (cell[i] - '0');
    if (point) ++scale;
  }
  const double value = static_cast<double>(mantissa) / kPowers[scale];
  return negative ? -value : value;
}

}  // namespace morvaxel::xpath
