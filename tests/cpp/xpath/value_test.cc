// Conversions between the four kinds of XPath value: number text in both
// directions, node strings, truth, and independence from the process locale.
#include "xpath/value.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "core/xml_parser.h"

namespace morvaxel::xpath {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// Equal as numbers, with NaN equal to NaN and -0 told apart from 0.
bool same_number(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

TEST(FormatNumber, WorkedTable) {
  struct Case {
    double number;
    std::string text;
  } cases[] = {
      // Whole numbers in the 64-bit range: plain digits.
      {1.0, "1"},
      {100.0, "100"},
      {-42.0, "-42"},
      {-0.0, "0"},
      {1e18, "1000000000000000000"},
      {-9223372036854775808.0, "-9223372036854775808"},
      // From 2^63 on, and for fractions: "%f".
      {9223372036854775808.0, "9223372036854775808.000000"},
      {1e21, "1000000000000000000000.000000"},
      {0.5, "0.500000"},
      {-0.5, "-0.500000"},
      {1.0 / 3, "0.333333"},
      {2.0 / 3, "0.666667"},
      {0.1 + 0.2, "0.300000"},
      {3.14159265, "3.141593"},
      {123456789.125, "123456789.125000"},
      {1e-6, "0.000001"},
      {1e-7, "0.000000"},
      {-1e-9, "-0.000000"},
      {4503599627370495.5, "4503599627370495.500000"},
      {5e-7, "0.000000"},  // the nearest double lies just below the half
      {2.5e-6, "0.000003"},
      // Special values.
      {kNaN, "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_number(c.number), c.text) << c.text;
  }
}

TEST(FormatNumber, LongestFixedResult) {
  const std::string text = format_number(-std::numeric_limits<double>::max());
  EXPECT_EQ(text.size(), 317u);
  EXPECT_EQ(text.substr(0, 5), "-1797");
  EXPECT_EQ(text.substr(text.size() - 7), ".000000");
}

TEST(ParseNumber, StrtodSubjectSyntax) {
  struct Case {
    std::string text;
    std::optional<double> number;  // nullopt: no number
  } cases[] = {
      {"12", 12},
      {" 12 ", 12},
      {"\t\r\n12", 12},
      {"\v\f12", 12},  // strtod's own whitespace
      {"12abc", 12},
      {"12 34", 12},
      {"+5", 5},
      {"-5", -5},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"2.5e-1", 0.25},
      {"1e", 1},  // the exponent needs digits
      {"0x1A", 26},
      {"0X1p3", 8},
      {"0x", 0},
      {"-inf", -kInf},
      {"Infinity", kInf},
      {"INFINITE", kInf},  // "inf" read, the rest ignored
      {"nan", kNaN},
      {"-NaN(abc_1)", kNaN},
      {"1,5", 1},  // the decimal separator is "." only
      {"", std::nullopt},
      {" ", std::nullopt},
      {"\r\n\t", std::nullopt},
      {"abc", std::nullopt},
      {"true", std::nullopt},
      {"+", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"- 5", std::nullopt},
      // Out of range either way.
      {"1e999", std::nullopt},
      {"-1e999", std::nullopt},
      {"1e-400", std::nullopt},
  };
  for (const Case& c : cases) {
    double out = -7;
    const bool ok = parse_number(c.text, out);
    EXPECT_EQ(ok, c.number.has_value()) << '"' << c.text << '"';
    if (ok && c.number) {
      EXPECT_TRUE(same_number(out, *c.number)) << c.text << " read " << out;
    }
    if (!ok) {
      EXPECT_EQ(out, -7) << "output touched on failure: " << c.text;
    }
  }
}

TEST(ParseNumber, ReadsViewsWithoutTerminator) {
  // Only the viewed bytes count, although digits follow in memory.
  const std::string buffer = "12345";
  double out = 0;
  ASSERT_TRUE(parse_number(std::string_view(buffer.data(), 2), out));
  EXPECT_EQ(out, 12);
  // A long tail after the number, and a long number.
  ASSERT_TRUE(parse_number("7 " + std::string(100000, 'x'), out));
  EXPECT_EQ(out, 7);
  ASSERT_TRUE(parse_number("1" + std::string(300, '0'), out));
  EXPECT_EQ(out, 1e300);
}

// The definition of reading a number: strtod in the "C" locale on the whole
// text, a range error counting as failure.
std::optional<double> strtod_oracle(const std::string& text) {
  static const locale_t c_locale =
      newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  char* end = nullptr;
  errno = 0;
  const double value = strtod_l(text.c_str(), &end, c_locale);
  if (end == text.c_str() || errno == ERANGE) return std::nullopt;
  return value;
}

void expect_agrees_with_strtod(const std::string& text) {
  double out = 0;
  const bool ok = parse_number(text, out);
  const std::optional<double> expected = strtod_oracle(text);
  ASSERT_EQ(ok, expected.has_value()) << '"' << text << '"';
  if (ok) {
    ASSERT_TRUE(same_number(out, *expected))
        << '"' << text << "\" read " << out << ", strtod " << *expected;
  }
}

TEST(ParseNumber, AgreesWithStrtodOnGeneratedTexts) {
  // Every text of up to four bytes over the pieces numbers are made of.
  const std::string alphabet = "019.+-eExXpin \v";
  std::string text;
  std::function<void(std::size_t)> all = [&](std::size_t length) {
    expect_agrees_with_strtod(text);
    if (length == 4) return;
    for (char c : alphabet) {
      text.push_back(c);
      all(length + 1);
      text.pop_back();
    }
  };
  all(0);
  // Random decimals around the 15-digit boundary, with points, exponents
  // and trailing bytes.
  std::mt19937 random(12345);
  auto pick = [&](int n) { return static_cast<int>(random() % n); };
  for (int i = 0; i < 200000; ++i) {
    text.clear();
    if (pick(3) == 0) text += pick(2) ? '-' : '+';
    const int digits = 1 + pick(20);
    const int point = pick(digits + 2) - 1;
    for (int d = 0; d < digits; ++d) {
      if (d == point) text += '.';
      text += static_cast<char>('0' + pick(10));
    }
    if (pick(8) == 0) text += "e" + std::to_string(pick(700) - 350);
    if (pick(4) == 0) text += " x.5";
    expect_agrees_with_strtod(text);
  }
}

// <r>: node 2; attribute a: 3; text " 3 ": 4; <b>: 5; text "4": 6; <c>: 7;
// text "x": 8; text "tail": 9.
const std::string kXml = "<r a=\"0.5\"> 3 <b>4</b><c>x</c>tail</r>";

TEST(ValueConversions, NodeStringsAndNodeSets) {
  Document doc = parse_document(kXml.data(), kXml.size());
  EXPECT_EQ(node_string(doc, 3), "0.5");        // attribute: its value
  EXPECT_EQ(node_string(doc, 4), " 3 ");        // text: its value
  EXPECT_EQ(node_string(doc, 2), " 3 4xtail");  // element: text below it
  EXPECT_EQ(node_string(doc, kDocumentNode), " 3 4xtail");

  struct Case {
    NodeSet nodes;
    std::string text;
    double number;
  } cases[] = {
      {{}, "", kNaN},
      {{3, 2}, "0.5", 0.5},  // the first node counts,
                             // not the earliest
      {{4}, " 3 ", 3},
      {{5, 7}, "4", 4},
      {{7}, "x", kNaN},
      {{2}, " 3 4xtail", 3},  // the number ends at the space before "4"
  };
  for (const Case& c : cases) {
    const XPathValue value = c.nodes;
    EXPECT_EQ(value_to_string(value, doc), c.text);
    EXPECT_TRUE(same_number(value_to_number(value, doc), c.number)) << c.text;
    EXPECT_EQ(value_to_boolean(value), !c.nodes.empty());
  }
}

TEST(ValueConversions, ScalarsTable) {
  Document doc;
  struct Case {
    XPathValue value;
    std::string text;
    double number;
    bool truth;
  } cases[] = {
      {std::string(""), "", kNaN, false},
      {std::string("false"), "false", kNaN, true},
      {std::string("0"), "0", 0, true},
      {std::string("true"), "true", kNaN, true},
      {std::string(" 12 "), " 12 ", 12, true},
      {0.0, "0", 0, false},
      {-0.0, "0", -0.0, false},
      {kNaN, "NaN", kNaN, false},
      {0.5, "0.500000", 0.5, true},
      {-kInf, "-Infinity", -kInf, true},
      {true, "true", 1, true},
      {false, "false", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_to_string(c.value, doc), c.text);
    EXPECT_TRUE(same_number(value_to_number(c.value, doc), c.number)) << c.text;
    EXPECT_EQ(value_to_boolean(c.value), c.truth) << c.text;
  }
}

// A comma-decimal process locale must change neither direction.
TEST(ValueConversions, NumbersIgnoreTheProcessLocale) {
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  const char* found = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8",
                           "fr_FR.utf8", "de_DE", "fr_FR"}) {
    if ((found = std::setlocale(LC_NUMERIC, name)) != nullptr) break;
  }
  if (found == nullptr) GTEST_SKIP() << "no comma-decimal locale installed";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");

  double out = 0;
  const bool dot = parse_number("1.5", out);
  const double dot_value = out;
  const bool comma = parse_number("2,5", out);
  const double comma_value = out;
  const std::string half = format_number(0.5);
  const std::string big = format_number(1e21 + 0.0);
  std::setlocale(LC_NUMERIC, saved.c_str());

  EXPECT_TRUE(dot);
  EXPECT_EQ(dot_value, 1.5);
  EXPECT_TRUE(comma);
  EXPECT_EQ(comma_value, 2);
  EXPECT_EQ(half, "0.500000");
  EXPECT_EQ(big, "1000000000000000000000.000000");
}

}  // namespace
}  // namespace morvaxel::xpath
