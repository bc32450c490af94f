// Column typing: decides from a column's cells whether it holds integers,
// decimals or text, the way a data-frame reader infers types, so that numbers
// reach a frame as machine values without a string object per cell. The rules
// are deliberately narrow: a column is typed only when every cell is in a
// plain form whose value no reader could read differently (short decimal
// numbers without exponent or spaces; text that cannot be a number, a
// boolean or a missing-value marker). Everything else is Undecided and is
// left to the reader's own inference, which stays the reference.
#ifndef MORVAXEL_XPATH_COLUMN_TYPES_H_
#define MORVAXEL_XPATH_COLUMN_TYPES_H_

#include <cstdint>
#include <string_view>

#include "xpath/columns.h"

namespace morvaxel::xpath {

enum class ColumnType {
  // Every cell present and an integer of at most 18 digits (optional sign):
  // exact in an int64.
  Integer,
  // Every present cell an integer or a decimal (digits with one point,
  // optional sign, no exponent) of at most 15 digits, so that its double is
  // the correctly rounded value whichever exact method reads it; at least one
  // cell present. Missing cells read as NaN.
  Number,
  // At least one cell is text that no reader takes for a number, a boolean or
  // a missing value, and no cell is empty, blank or one of those words.
  Text,
  // Anything else: all cells missing, empty or blank cells, numbers in other
  // forms ("1e3", " 1", "nan", long digit runs), booleans, missing-value
  // markers ("NA", "null").
  Undecided,
};

// What column_type found, with whether a Number column holds only integers
// (so that a reader with nullable integers would give integers).
struct ColumnTyping {
  ColumnType type = ColumnType::Undecided;
  bool integral = false;
};

// The type of `column`'s cells. Never fails.
ColumnTyping column_type(const Column& column);

// Reads a cell that column_type accepted in an Integer column.
std::int64_t read_integer_cell(std::string_view cell);

// Reads a cell that column_type accepted in a Number column.
double read_number_cell(std::string_view cell);

}  // namespace morvaxel::xpath

#endif  // MORVAXEL_XPATH_COLUMN_TYPES_H_
