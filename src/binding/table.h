// Document.table: the native column extraction as a dict of column name to
// list of str (None for a missing cell), built without an Element handle or
// a Python-level loop per value, ready for a data frame's constructor.
#ifndef MORVAXEL_BINDING_TABLE_H_
#define MORVAXEL_BINDING_TABLE_H_

#include <pybind11/pybind11.h>

#include <string>

#include "core/document.h"
#include "xpath/columns.h"

namespace morvaxel::binding {

// The rows `rows` selects from the root element and, when `columns` is a
// mapping of name to relative query, those columns in its order; when it is
// None, the default columns (attributes and child elements, or only one of
// the two). Raises ValueError when both `attrs_only` and `elems_only` are
// set, or when either is set together with `columns`; TypeError when
// `columns` is not a mapping of str to str; UnicodeDecodeError for a cell
// that is not UTF-8. The extraction runs without the GIL, so `doc` must be
// kept alive by the caller and never change, as parsed documents do not.
pybind11::dict document_table(const Document& doc, const std::string& rows,
                              const pybind11::object& columns, bool attrs_only,
                              bool elems_only);

// The extraction behind document_table, with the same arguments and
// errors, and without the GIL while it runs.
xpath::ColumnTable extract_table(const Document& doc, const std::string& rows,
                                 const pybind11::object& columns,
                                 bool attrs_only, bool elems_only);

// A column's cells as a list of str, None where missing; a cell equal to the
// one above shares its str. Raises UnicodeDecodeError for a cell that is not
// UTF-8.
pybind11::list column_list(const xpath::Column& column);

// The default columns that attrs_only and elems_only choose; raises
// ValueError when both are set.
xpath::DefaultColumns default_columns(bool attrs_only, bool elems_only);

}  // namespace morvaxel::binding

#endif  // MORVAXEL_BINDING_TABLE_H_
