// The extraction runs on the native side with the GIL released; the cells are
// then turned into str objects column by column. Feeds repeat values down a
// column (currencies, units, flags), so a cell equal to the one above reuses
// its str: fewer allocations, and less memory in the frame built from it.
#include "binding/table.h"

#include <Python.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/signal_check.h"
#include "xpath/columns.h"

namespace morvaxel::binding {
namespace {

namespace py = pybind11;
using xpath::Column;
using xpath::ColumnTable;

// Longest cell compared with the one above before a new str is made; longer
// values rarely repeat and would cost a long comparison each.
constexpr std::size_t kReuseLimit = 64;

py::str decode(std::string_view bytes) {
  PyObject* s = PyUnicode_DecodeUTF8(
      bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr);
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

}  // namespace

py::list column_list(const Column& column) {
  py::list out(static_cast<Py_ssize_t>(column.cells.size()));
  std::optional<std::string_view> above;
  PyObject* above_str = nullptr;  // borrowed from `out`
  for (std::size_t i = 0; i < column.cells.size(); ++i) {
    const std::optional<std::string_view>& cell = column.cells[i];
    PyObject* item;
    if (!cell) {
      item = Py_NewRef(Py_None);
    } else if (above_str != nullptr && above->size() == cell->size() &&
               cell->size() <= kReuseLimit &&
               std::memcmp(above->data(), cell->data(), cell->size()) == 0) {
      item = Py_NewRef(above_str);
    } else {
      item = decode(*cell).release().ptr();
      above = cell;
      above_str = item;
    }
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  return out;
}

namespace {

std::vector<xpath::ColumnQuery> column_queries(const py::object& columns) {
  const py::object mapping =
      py::module_::import("collections.abc").attr("Mapping");
  if (!py::isinstance(columns, mapping)) {
    throw py::type_error("columns must be a mapping of name to query");
  }
  std::vector<xpath::ColumnQuery> queries;
  for (py::handle item : columns.attr("items")()) {
    const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    if (!py::isinstance<py::str>(pair[0]) ||
        !py::isinstance<py::str>(pair[1])) {
      throw py::type_error("columns must map str names to str queries");
    }
    queries.push_back(
        {pair[0].cast<std::string>(), pair[1].cast<std::string>()});
  }
  return queries;
}

}  // namespace

xpath::DefaultColumns default_columns(bool attrs_only, bool elems_only) {
  if (attrs_only && elems_only) {
    throw std::invalid_argument("attrs_only and elems_only cannot both be set");
  }
  return attrs_only   ? xpath::DefaultColumns::AttributesOnly
         : elems_only ? xpath::DefaultColumns::ElementsOnly
                      : xpath::DefaultColumns::AttributesAndElements;
}

ColumnTable extract_table(const Document& doc, const std::string& rows,
                          const py::object& columns, bool attrs_only,
                          bool elems_only) {
  const xpath::DefaultColumns kind = default_columns(attrs_only, elems_only);
  const bool by_query = !columns.is_none();
  if (by_query && (attrs_only || elems_only)) {
    throw std::invalid_argument(
        "attrs_only and elems_only choose default columns; they do not "
        "apply to given columns");
  }
  std::vector<xpath::ColumnQuery> queries;
  if (by_query) queries = column_queries(columns);
  SignalCheck signals;
  py::gil_scoped_release release;
  return by_query
             ? xpath::extract_columns(doc, rows, queries, signals.interrupt())
             : xpath::extract_default_columns(doc, rows, kind,
                                              signals.interrupt());
}

py::dict document_table(const Document& doc, const std::string& rows,
                        const py::object& columns, bool attrs_only,
                        bool elems_only) {
  // Built in place: its cells point into its own `joined`.
  const ColumnTable table =
      extract_table(doc, rows, columns, attrs_only, elems_only);
  py::dict out;
  for (const Column& column : table.columns) {
    out[decode(column.name)] = column_list(column);
  }
  return out;
}

}  // namespace morvaxel::binding
