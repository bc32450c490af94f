// Document.table_buffers: the native column extraction with each column
// typed on the native side, its values handed over as flat buffers that
// numpy and pyarrow wrap without a copy or a Python object per cell. This is
// what makes XML into a data frame cost little more than the parse.
#ifndef MORVAXEL_BINDING_TYPED_TABLE_H_
#define MORVAXEL_BINDING_TYPED_TABLE_H_

#include <pybind11/pybind11.h>

#include <string>

#include "core/document.h"
#include "xpath/columns.h"

namespace morvaxel::binding {

// The columns of document_table (same arguments, same errors), each as one
// of:
//   ("int64", values)                           every cell an integer;
//   ("float64", values, missing, integral)      numbers, NaN where missing;
//   ("text", offsets, data, validity, nulls)    an Arrow large_string column;
//   a list of str (None where missing)          left to the caller to type.
// `values` holds native int64 or float64 values; `missing` is one byte per
// row (1 where the cell is missing) or None when none is; `integral` tells
// that every present value is an integer. `offsets` holds n + 1 native int64
// offsets into the UTF-8 `data`; `validity` is Arrow's bitmap (bit set where
// present, least significant bit first) or None with `nulls` 0. Buffers are
// bytearrays. Columns named in `as_lists`, and columns whose cells are not in
// a form typed here (see xpath/column_types.h), come as lists; so does a text
// column with a cell that is not UTF-8, whose list raises UnicodeDecodeError.
pybind11::dict document_table_buffers(const Document& doc,
                                      const std::string& rows,
                                      const pybind11::object& columns,
                                      bool attrs_only, bool elems_only,
                                      const pybind11::object& as_lists);

// One column in the form document_table_buffers gives it (not as a list
// unless its cells are not typed here).
pybind11::object typed_column(const xpath::Column& column);

}  // namespace morvaxel::binding

#endif  // MORVAXEL_BINDING_TYPED_TABLE_H_
