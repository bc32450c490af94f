// Column extraction. Query columns compile each query once and evaluate it
// per row through one QueryContext (so a parent table or a context-free path
// is built once for the whole table); a one-step path without predicates,
// the common "name" or "@id", is answered by a walk that stops at the first
// match. Default columns are gathered row by row into growing columns: a new
// name opens a column padded with missing cells for the rows before it, and
// a row that lacks a column gets a missing cell when the row ends. Rows of
// one feed nearly always list their fields in the same order, so each name
// is first compared with the column found at the same position in the
// previous row before the name index is consulted.
#include "xpath/columns.h"

#include <span>
#include <unordered_map>

#include "xpath/compiler.h"
#include "xpath/engine.h"
#include "xpath/evaluation.h"
#include "xpath/value.h"

namespace morvaxel::xpath {
namespace {

using Cell = std::optional<std::string_view>;

// Text and CDATA nodes both hold character data of their parent.
bool is_character_data(const Node& n) {
  return n.kind == NodeKind::Text || n.kind == NodeKind::CData;
}

// node_string(doc, id), as a view into the document when the value is one
// run of it, otherwise joined into `table.joined`.
std::string_view node_text(const Document& doc, NodeId id, ColumnTable& table) {
  const Node& n = doc.nodes[id];
  if (is_character_data(n) || n.kind == NodeKind::Attribute) {
    return doc.value_view(n);
  }
  if (n.first_child == kNoNode) return {};
  const Node& first = doc.nodes[n.first_child];
  if (is_character_data(first) && first.next_sibling == kNoNode) {
    return doc.value_view(first);
  }
  std::string& out = table.joined.emplace_back();
  append_string_value(doc, id, out);
  return out;
}

// The first node a one-step path without predicates selects from `row`, or
// kNoNode; nullopt when the path is not of that form.
std::optional<NodeId> first_of_simple_path(QueryContext& context, NodeId row,
                                           const LocationPath& path) {
  if (path.steps.size() != 1 || !path.steps[0].predicates.empty()) {
    return std::nullopt;
  }
  const Step& step = path.steps[0];
  const NodeMatcher match(step, context.doc());
  const Node* nodes = context.doc().nodes;
  switch (step.axis) {
    case Axis::Self:
      return match(nodes[row]) ? row : kNoNode;
    case Axis::Child:
      for (NodeId c = nodes[row].first_child; c != kNoNode;
           c = nodes[c].next_sibling) {
        context.tick();
        if (match(nodes[c])) return c;
      }
      return kNoNode;
    case Axis::Attribute:
      if (nodes[row].kind != NodeKind::Element) return kNoNode;
      for (NodeId a = nodes[row].first_attribute; a != kNoNode;
           a = nodes[a].next_sibling) {
        context.tick();
        if (match(nodes[a])) return a;
      }
      return kNoNode;
    default:
      return std::nullopt;
  }
}

// The rows `rows_query` selects from the root element, with `context` set to
// poll `interrupt` and `table` sized for them.
NodeSet select_rows(QueryContext& context, std::string_view rows_query,
                    const Interrupt* interrupt, ColumnTable& table) {
  context.set_interrupt(interrupt);
  NodeSet rows =
      evaluate_query(context, NodeSet{context.doc().root}, rows_query);
  table.row_count = rows.size();
  return rows;
}

bool is_xml_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
         c == '\v';
}

bool is_blank(std::string_view text) {
  for (char c : text) {
    if (!is_xml_space(c)) return false;
  }
  return true;
}

// A name without its namespace prefix.
std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool is_namespace_declaration(std::string_view name) {
  return name.starts_with("xmlns") && (name.size() == 5 || name[5] == ':');
}

// Default columns under construction.
class DefaultTableBuilder {
 public:
  explicit DefaultTableBuilder(ColumnTable& table) : table_(table) {}

  // Sets `name`'s cell in the current row (the last value set wins).
  void set(std::string_view name, Cell value) {
    const std::size_t column = find_or_add(name);
    std::vector<Cell>& cells = table_.columns[column].cells;
    if (cells.size() == row_) {
      cells.push_back(value);
    } else {
      cells.back() = value;
    }
    order_.push_back(column);
  }

  // Closes the current row: columns it did not set get a missing cell.
  void end_row() {
    ++row_;
    for (Column& column : table_.columns) {
      if (column.cells.size() < row_) column.cells.emplace_back();
    }
    previous_order_.swap(order_);
    order_.clear();
  }

 private:
  std::size_t find_or_add(std::string_view name) {
    const std::size_t position = order_.size();
    if (position < previous_order_.size()) {
      const std::size_t guess = previous_order_[position];
      if (names_[guess] == name) return guess;
    }
    auto [it, added] = index_.try_emplace(name, table_.columns.size());
    if (added) {
      Column& column = table_.columns.emplace_back();
      column.name = std::string(name);
      column.cells.reserve(expected_rows_);
      column.cells.resize(row_);
      names_.push_back(name);
    }
    return it->second;
  }

 public:
  std::size_t expected_rows_ = 0;

 private:
  ColumnTable& table_;
  std::size_t row_ = 0;
  std::unordered_map<std::string_view, std::size_t> index_;
  std::vector<std::string_view> names_;      // by column, as indexed
  std::vector<std::size_t> order_;           // columns set in this row
  std::vector<std::size_t> previous_order_;  // ... and in the previous one
};

}  // namespace

ColumnTable extract_columns(const Document& doc, std::string_view rows_query,
                            const std::vector<ColumnQuery>& queries,
                            const Interrupt* interrupt) {
  ColumnTable table;
  QueryContext context(doc);
  const NodeSet rows = select_rows(context, rows_query, interrupt, table);
  std::vector<LocationPath> paths;
  paths.reserve(queries.size());
  for (const ColumnQuery& q : queries) {
    paths.push_back(compile_location_path(q.query));
    Column& column = table.columns.emplace_back();
    column.name = q.name;
    column.cells.reserve(rows.size());
  }
  for (NodeId row : rows) {
    for (std::size_t c = 0; c < paths.size(); ++c) {
      context.tick();
      NodeId first = kNoNode;
      if (std::optional<NodeId> simple =
              first_of_simple_path(context, row, paths[c])) {
        first = *simple;
      } else {
        const NodeSet found =
            evaluate_path(context, std::span<const NodeId>(&row, 1), paths[c]);
        if (!found.empty()) first = found.front();
      }
      Cell cell;
      if (first != kNoNode) {
        cell = node_text(doc, first, table);
        context.tick_bytes(cell->size());
      }
      table.columns[c].cells.push_back(cell);
    }
  }
  return table;
}

ColumnTable extract_default_columns(const Document& doc,
                                    std::string_view rows_query,
                                    DefaultColumns kind,
                                    const Interrupt* interrupt) {
  ColumnTable table;
  QueryContext context(doc);
  const NodeSet rows = select_rows(context, rows_query, interrupt, table);
  DefaultTableBuilder builder(table);
  builder.expected_rows_ = rows.size();
  const Node* nodes = doc.nodes;
  const bool attributes = kind != DefaultColumns::ElementsOnly;
  const bool elements = kind != DefaultColumns::AttributesOnly;
  for (NodeId row : rows) {
    context.tick();
    const Node& r = nodes[row];
    if (r.kind == NodeKind::Element) {
      if (attributes) {
        for (NodeId a = r.first_attribute; a != kNoNode;
             a = nodes[a].next_sibling) {
          context.tick();
          const std::string_view name = doc.name_view(a);
          if (is_namespace_declaration(name)) continue;
          const std::string_view value = doc.value_view(a);
          Cell cell = value;
          if (kind == DefaultColumns::AttributesOnly && value.empty()) {
            cell.reset();
          }
          builder.set(local_name(name), cell);
        }
      }
      if (kind == DefaultColumns::AttributesAndElements &&
          r.first_child != kNoNode && is_character_data(nodes[r.first_child])) {
        const std::string_view text = doc.value_view(r.first_child);
        if (!text.empty() && !is_blank(text)) {
          builder.set(local_name(doc.name_view(row)), text);
        }
      }
      if (elements) {
        for (NodeId c = r.first_child; c != kNoNode;
             c = nodes[c].next_sibling) {
          context.tick();
          if (nodes[c].kind != NodeKind::Element) continue;
          Cell cell;
          const NodeId first = nodes[c].first_child;
          if (first != kNoNode && is_character_data(nodes[first])) {
            const std::string_view text = doc.value_view(first);
            if (!text.empty()) cell = text;
          }
          builder.set(local_name(doc.name_view(c)), cell);
        }
      }
    }
    builder.end_row();
  }
  return table;
}

}  // namespace morvaxel::xpath
