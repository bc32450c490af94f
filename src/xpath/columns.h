// Column extraction: turns a parsed document into a table of strings in one
// native pass, so that XML reaches a data frame without a Python object per
// node. Rows are the nodes a query selects; each column is either a relative
// query read as a string (the first node it selects) or, when no queries are
// given, one of the row elements' attributes and child elements, named as
// they are seen, in the shape that data-frame readers of XML produce by
// default. Cells are views into the document wherever the value lies there
// whole; only values joined from several text nodes are copied.
#ifndef MORVAXEL_XPATH_COLUMNS_H_
#define MORVAXEL_XPATH_COLUMNS_H_

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document.h"
#include "core/interrupt.h"

namespace morvaxel::xpath {

// What the default columns (no queries given) are made of.
enum class DefaultColumns {
  // Attributes, then the row's own text, then its child elements.
  AttributesAndElements,
  // Attributes only; an empty attribute value reads as missing.
  AttributesOnly,
  // Child elements only.
  ElementsOnly,
};

// A named relative query: the column's value in a row is the string of the
// first node `query` selects from the row, as Element.xpath evaluates it (one
// location path, from the row node alone).
struct ColumnQuery {
  std::string name;
  std::string query;
};

// One column: a cell per row, std::nullopt where the row has no value.
struct Column {
  std::string name;
  std::vector<std::optional<std::string_view>> cells;
};

// The extracted table. Cells point into the document (which must outlive
// the table) or into `joined`, which the table owns.
struct ColumnTable {
  std::size_t row_count = 0;
  std::vector<Column> columns;
  // Values that are not a single run of the document: string-values of
  // elements with several text nodes below them. A deque, so that views
  // into earlier entries survive later ones.
  std::deque<std::string> joined;
};

// The rows: the nodes `rows_query` selects from the root element (as
// Document.xpath selects them), in that order, repeats included. The
// columns: one per entry of `queries`, in that order, named by it.
// Throws what evaluate_query throws (std::invalid_argument for a query
// nested too deep, std::bad_alloc); nothing for a query that does not parse,
// which selects what its parsed prefix selects. `interrupt`, when given, is
// polled as queries poll it (see core/interrupt.h) and may throw.
ColumnTable extract_columns(const Document& doc, std::string_view rows_query,
                            const std::vector<ColumnQuery>& queries,
                            const Interrupt* interrupt = nullptr);

// The same rows with default columns, in the order first seen across rows:
// each row element's attributes (namespace declarations skipped), then its
// own text when its first child is text that is not all whitespace (a column
// named after the row element), then each child element's first text run
// (missing when the child starts with an element or is empty). Names lose any
// namespace prefix. A name that occurs twice in one row keeps the position of
// its first occurrence and the value of its last. Rows that are not elements
// contribute no values.
// Polls `interrupt` as extract_columns does.
ColumnTable extract_default_columns(const Document& doc,
                                    std::string_view rows_query,
                                    DefaultColumns kind,
                                    const Interrupt* interrupt = nullptr);

}  // namespace morvaxel::xpath

#endif  // MORVAXEL_XPATH_COLUMNS_H_
