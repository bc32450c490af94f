// Column typing: which cell forms make a column Integer, Number or Text, and
// which leave it Undecided; and the values read from typed cells.
#include "xpath/column_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvaxel::xpath {
namespace {

Column column_of(std::vector<std::optional<std::string_view>> cells) {
  return Column{"c", std::move(cells)};
}

constexpr std::nullopt_t kMissing = std::nullopt;

struct TypeCase {
  std::vector<std::optional<std::string_view>> cells;
  ColumnType type;
  bool integral;
};

const TypeCase kTypeCases[] = {
    // Integers, signs and leading zeros; missing cells make them numbers,
    // which must then fit 15 digits.
    {{"1", "+2", "-03"}, ColumnType::Integer, true},
    {{"123456789012345678"}, ColumnType::Integer, true},
    {{"1234567890123456789"}, ColumnType::Undecided, false},
    {{"1", kMissing}, ColumnType::Number, true},
    {{"1234567890123456", kMissing}, ColumnType::Undecided, false},
    // Decimals with the point anywhere, at most 15 digits.
    {{"1.5", "2", ".5", "5.", "-0.0"}, ColumnType::Number, false},
    {{"0.12345678901234"}, ColumnType::Number, false},
    {{"0.123456789012345"}, ColumnType::Undecided, false},
    // Other number forms, blanks, booleans and missing-value words.
    {{"1e3"}, ColumnType::Undecided, false},
    {{" 1"}, ColumnType::Undecided, false},
    {{""}, ColumnType::Undecided, false},
    {{"1", " "}, ColumnType::Undecided, false},
    {{".", "1"}, ColumnType::Undecided, false},
    {{"x", "NaN"}, ColumnType::Undecided, false},
    {{"x", " Infinity "}, ColumnType::Undecided, false},
    {{"x", "TRUE"}, ColumnType::Undecided, false},
    {{"x", "n/a"}, ColumnType::Undecided, false},
    {{"x", "#N/A N/A"}, ColumnType::Undecided, false},
    {{kMissing, kMissing}, ColumnType::Undecided, false},
    {{}, ColumnType::Undecided, false},
    // Text: one cell that cannot be a number is enough.
    {{"1", "x", kMissing, "1.5"}, ColumnType::Text, false},
    {{"1,5"}, ColumnType::Text, false},
    {{"nano"}, ColumnType::Text, false},
    {{"\xc3\xa9"}, ColumnType::Text, false},
};

TEST(ColumnType, Table) {
  for (const TypeCase& c : kTypeCases) {
    const ColumnTyping typing = column_type(column_of(c.cells));
    std::string shown;
    for (const auto& cell : c.cells) {
      shown += cell ? "'" + std::string(*cell) + "' " : "- ";
    }
    EXPECT_EQ(typing.type, c.type) << shown;
    if (c.type == ColumnType::Number) {
      EXPECT_EQ(typing.integral, c.integral) << shown;
    }
  }
}

TEST(ReadCells, Values) {
  EXPECT_EQ(read_integer_cell("+007"), 7);
  EXPECT_EQ(read_integer_cell("-123456789012345678"), -123456789012345678);
  EXPECT_EQ(read_number_cell("2.50"), 2.5);
  EXPECT_EQ(read_number_cell("+.25"), 0.25);
  EXPECT_EQ(read_number_cell("5."), 5.0);
  EXPECT_EQ(read_number_cell("0.1"), 0.1);
  EXPECT_EQ(read_number_cell("99999999999999.9"), 99999999999999.9);
  EXPECT_TRUE(std::signbit(read_number_cell("-0.0")));
}

}  // namespace
}  // namespace morvaxel::xpath
