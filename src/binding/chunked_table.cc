// Each run is parsed as a document of its own: the root's start tag as
// written, the run, and an end tag of the root's name. Rows and their cells
// lie wholly inside their run, so the default columns of a run are those of
// the same rows in the whole document. Cells are appended to growing
// per-column text (bytes and end offsets) in the order columns are first
// seen across runs, a column new in a run padded with missing cells for the
// rows before it; once every run is read, each column is typed over all its
// cells exactly as for a whole document, and its text freed.
#include "binding/chunked_table.h"

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "binding/input_encoding.h"
#include "binding/signal_check.h"
#include "binding/table.h"
#include "binding/typed_table.h"
#include "core/block.h"
#include "core/checker.h"
#include "core/root_children.h"
#include "core/xml_parser.h"
#include "xpath/columns.h"

namespace morvaxel::binding {
namespace {

namespace py = pybind11;

// One column's cells across runs.
struct GrowingColumn {
  std::string name;
  std::string bytes;
  // Where each row's cell ends in `bytes`: a column holds at most its
  // document's text, which is under 4 GiB.
  std::vector<std::uint32_t> ends;
  std::vector<bool> present;

  void add(const std::optional<std::string_view>& cell) {
    if (cell) bytes.append(*cell);
    ends.push_back(static_cast<std::uint32_t>(bytes.size()));
    present.push_back(cell.has_value());
  }
  void pad(std::size_t rows) {
    ends.resize(ends.size() + rows, static_cast<std::uint32_t>(bytes.size()));
    present.resize(present.size() + rows, false);
  }
};

struct GrowingTable {
  std::size_t rows = 0;
  std::vector<GrowingColumn> columns;
  std::unordered_map<std::string, std::size_t> index;

  void append(const xpath::ColumnTable& run) {
    std::vector<bool> seen(columns.size(), false);
    for (const xpath::Column& column : run.columns) {
      auto [at, added] = index.try_emplace(column.name, columns.size());
      if (added) {
        columns.push_back({column.name, {}, {}, {}});
        columns.back().pad(rows);
        seen.push_back(false);
      }
      GrowingColumn& to = columns[at->second];
      seen[at->second] = true;
      for (const std::optional<std::string_view>& cell : column.cells) {
        to.add(cell);
      }
      const std::size_t filled = rows + run.row_count;
      if (to.ends.size() < filled) to.pad(filled - to.ends.size());
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (!seen[c]) columns[c].pad(run.row_count);
    }
    rows += run.row_count;
  }

  // Room for `scale` times what is held now, so that growing to the end
  // never copies a column (room not yet written costs no memory).
  void reserve(double scale) {
    for (GrowingColumn& column : columns) {
      column.bytes.reserve(static_cast<std::size_t>(
          static_cast<double>(column.bytes.size()) * scale));
      column.ends.reserve(static_cast<std::size_t>(
          static_cast<double>(column.ends.size()) * scale));
      column.present.reserve(column.ends.capacity());
    }
  }
};

// The table of every run, or nullopt when the text cannot be cut.
std::optional<GrowingTable> read_runs(std::string_view xml,
                                      const ParseOptions& options,
                                      xpath::DefaultColumns kind,
                                      std::size_t run_bytes) {
  if (!check_well_formed(xml, options.interrupt).empty()) return std::nullopt;
  const std::optional<RootChildren> root = split_root_children(xml, run_bytes);
  if (!root) return std::nullopt;
  const std::string_view start_tag = xml.substr(
      root->start_tag_begin, root->start_tag_end - root->start_tag_begin);
  GrowingTable table;
  std::string text;
  const std::size_t first = root->runs.front().first;
  const std::size_t content = root->runs.back().second - first;
  for (const auto& [begin, end] : root->runs) {
    text.assign(start_tag);
    text.append(xml.substr(begin, end - begin));
    text.append("</").append(root->name).append(">");
    // Each run's node table serves the next; the last one's goes back to the
    // system, since nothing here parses again (declared first, freed last).
    std::optional<BlocksToSystem> to_system;
    if (end == root->runs.back().second) to_system.emplace();
    const Document doc = parse_document(text.data(), text.size(), options);
    table.append(
        xpath::extract_default_columns(doc, "./*", kind, options.interrupt));
    if (begin == first && end - first < content) {
      // Rows run much alike through a feed: what the first run holds,
      // scaled to the whole, with a quarter to spare.
      table.reserve(1.25 * static_cast<double>(content) /
                    static_cast<double>(end - first));
    }
  }
  return table;
}

}  // namespace

std::optional<py::dict> chunked_table_buffers(XmlText xml,
                                              bool decode_references,
                                              bool attrs_only, bool elems_only,
                                              const py::object& as_lists,
                                              std::size_t run_bytes) {
  const xpath::DefaultColumns kind = default_columns(attrs_only, elems_only);
  const py::set lists(as_lists);
  XmlText text = to_utf8(std::move(xml));
  std::optional<GrowingTable> table;
  {
    SignalCheck signals;
    ParseOptions options;
    options.decode_references = decode_references;
    options.interrupt = signals.interrupt();
    py::gil_scoped_release release;
    table = read_runs(text.view, options, kind, run_bytes);
  }
  {
    // The text is not needed once its cells are copied out, nor kept for a
    // parse to come.
    BlocksToSystem to_system;
    XmlText gone(std::move(text));
  }
  if (!table) return std::nullopt;
  py::dict out;
  for (GrowingColumn& grown : table->columns) {
    xpath::Column column{std::move(grown.name), {}};
    column.cells.reserve(grown.ends.size());
    std::uint32_t begin = 0;
    for (std::size_t r = 0; r < grown.ends.size(); ++r) {
      const std::uint32_t end = grown.ends[r];
      if (grown.present[r]) {
        column.cells.emplace_back(
            std::string_view(grown.bytes).substr(begin, end - begin));
      } else {
        column.cells.emplace_back();
      }
      begin = end;
    }
    py::str name = py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(
        column.name.data(), static_cast<Py_ssize_t>(column.name.size()),
        nullptr));
    if (!name) throw py::error_already_set();
    out[name] = lists.contains(name) ? py::object(column_list(column))
                                     : typed_column(column);
    std::string().swap(grown.bytes);
    std::vector<std::uint32_t>().swap(grown.ends);
    std::vector<bool>().swap(grown.present);
  }
  return out;
}

}  // namespace morvaxel::binding
