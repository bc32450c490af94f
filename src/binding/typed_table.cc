// Each column is typed once (xpath/column_types) and its buffers are sized
// from the cells, allocated as bytearrays and filled in one pass. Text is
// checked as UTF-8 before it is copied, since Arrow takes the buffers on
// trust; a column that fails goes out as a list, whose decoding raises the
// exact codec error.
#include "binding/typed_table.h"

#include <Python.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "binding/table.h"
#include "core/utf8.h"
#include "xpath/column_types.h"

namespace morvaxel::binding {
namespace {

namespace py = pybind11;
using xpath::Column;
using xpath::ColumnType;

// A null source makes CPython allocate the bytes without filling them, so each caller must write
// every byte or clear the buffer first.
py::bytearray new_bytearray(std::size_t size) {
  PyObject* b =
      PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (b == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::bytearray>(b);
}

// The pointer stays good only while the bytearray is alive and keeps its size.
char* data_of(const py::bytearray& b) { return PyByteArray_AS_STRING(b.ptr()); }

// Dereferences each cell unchecked, so it may be called only for a column typed Integer, where no
// cell is missing.
py::tuple integer_column(const Column& column) {
  py::bytearray values = new_bytearray(column.cells.size() * 8);
  char* out = data_of(values);
  for (const std::optional<std::string_view>& cell : column.cells) {
    const std::int64_t v = xpath::read_integer_cell(*cell);
    // Copied bytewise, since a bytearray's storage is plain chars with no promised alignment for
    // an int64.
    std::memcpy(out, &v, sizeof v);
    out += sizeof v;
  }
  return py::make_tuple("int64", values);
}

// The mask is made only on meeting the first missing cell, so a full column returns None for it.
// For 1.5, missing, 2 it appears at row 1 and ends as 0, 1, 0, with NaN as the middle value.
py::tuple number_column(const Column& column, bool integral) {
  const std::size_t n = column.cells.size();
  py::bytearray values = new_bytearray(n * 8);
  char* out = data_of(values);
  py::object missing = py::none();
  char* mask = nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    const std::optional<std::string_view>& cell = column.cells[i];
    double v = std::numeric_limits<double>::quiet_NaN();
    if (cell) {
      v = xpath::read_number_cell(*cell);
    } else if (mask == nullptr) {
      py::bytearray m = new_bytearray(n);
      mask = data_of(m);
      // Clearing marks the rows already passed as present; later rows are set one by one below.
      std::memset(mask, 0, n);
      // The move hands over the reference, not the bytes, so `mask` still points into the live
      // buffer.
      missing = std::move(m);
    }
    if (mask != nullptr) mask[i] = cell ? 0 : 1;
    std::memcpy(out + i * 8, &v, sizeof v);
  }
  return py::make_tuple("float64", values, missing, integral);
}

// nullopt when a cell is not UTF-8.
std::optional<py::tuple> text_column(const Column& column) {
  const std::size_t n = column.cells.size();
  std::size_t total = 0;
  std::size_t nulls = 0;
  for (const std::optional<std::string_view>& cell : column.cells) {
    if (!cell) {
      ++nulls;
      continue;
    }
    // ASCII is already valid UTF-8, so the full scan runs only for other cells.
    if (!is_ascii(*cell) && !scan_utf8(*cell).valid) return std::nullopt;
    total += cell->size();
  }
  py::bytearray offsets = new_bytearray((n + 1) * 8);
  py::bytearray data = new_bytearray(total);
  py::object validity = py::none();
  unsigned char* bits = nullptr;
  if (nulls != 0) {
    py::bytearray v = new_bytearray((n + 7) / 8);
    bits = reinterpret_cast<unsigned char*>(data_of(v));
    std::memset(bits, 0, (n + 7) / 8);
    validity = std::move(v);
  }
  char* offset_out = data_of(offsets);
  char* data_out = data_of(data);
  std::int64_t at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Written before the missing check, so a missing row still gets an offset and spans zero
    // bytes.
    std::memcpy(offset_out + i * 8, &at, sizeof at);
    const std::optional<std::string_view>& cell = column.cells[i];
    if (!cell) continue;
    if (bits != nullptr)
      bits[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!cell->empty()) std::memcpy(data_out + at, cell->data(), cell->size());
    at += static_cast<std::int64_t>(cell->size());
  }
  // The closing offset equals `total` and gives the last row its end.
  std::memcpy(offset_out + n * 8, &at, sizeof at);
  return py::make_tuple("text", offsets, data, validity, nulls);
}

}  // namespace

py::object typed_column(const Column& column) {
  const xpath::ColumnTyping typing = xpath::column_type(column);
  switch (typing.type) {
    case ColumnType::Integer:
      return integer_column(column);
    case ColumnType::Number:
      return number_column(column, typing.integral);
    case ColumnType::Text:
      // On nullopt control leaves the switch and reaches column_list, as it does for an undecided
      // column.
      if (std::optional<py::tuple> text = text_column(column)) return *text;
      break;
    case ColumnType::Undecided:
      break;
  }
  return column_list(column);
}

namespace {

py::str decode_name(const std::string& name) {
  PyObject* s = PyUnicode_DecodeUTF8(
      name.data(), static_cast<Py_ssize_t>(name.size()), nullptr);
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

}  // namespace

py::dict document_table_buffers(const Document& doc, const std::string& rows,
                                const py::object& columns, bool attrs_only,
                                bool elems_only, const py::object& as_lists) {
  // Built before the extraction, so an `as_lists` that is not iterable raises before that work is
  // done.
  const py::set lists(as_lists);
  xpath::ColumnTable table =
      extract_table(doc, rows, columns, attrs_only, elems_only);
  py::dict out;
  for (Column& column : table.columns) {
    py::str name = decode_name(column.name);
    // The cast gives both branches one type; names are matched as Python strings.
    out[name] = lists.contains(name) ? py::object(column_list(column))
                                     : typed_column(column);
    // Each column's cells go once its buffers are made, so that the cells
    // and the buffers of the whole table are never held at once.
    std::vector<std::optional<std::string_view>>().swap(column.cells);
  }
  return out;
}

}  // namespace morvaxel::binding
