// Tables derived from a parsed document on first request and kept with it:
// facts the node table does not store because most documents never need
// them (each node's parent, for instance), but that a query asking for them
// would otherwise recompute on every run. Each table is built at most once
// per document, whichever thread asks first, and the document owns it from
// then on; documents that never ask pay nothing but one null pointer.
//
// A new table is a member of DerivedTables with its own std::once_flag and an
// accessor here that builds it under that flag.
#ifndef MORVAXEL_CORE_DERIVED_TABLES_H_
#define MORVAXEL_CORE_DERIVED_TABLES_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "core/document.h"
#include "core/namespaces.h"
#include "core/utf8.h"

namespace morvaxel {

struct DerivedTables {
  std::once_flag parents_built;
  std::vector<NodeId> parents;  // by node id; see parent_table
  std::once_flag namespaces_built;
  std::optional<NamespaceTable> namespaces;  // see namespace_table
  std::once_flag text_lengths_built;
  std::vector<std::uint64_t> text_lengths;  // by node id; see text_lengths
  std::once_flag characters_scanned;
  Utf8Scan characters;  // see character_scan
  std::once_flag element_tags_built;
  std::vector<std::uint8_t> element_tags;  // by node id; see element_tag_table
  std::atomic<bool> element_tags_ready{false};
  std::atomic<std::uint64_t> scanned_by_name{0};  // see element_tags_pay
};

// The derived tables of `doc`, made empty on the first call. Thread-safe.
DerivedTables& derived_tables(const Document& doc);

// For every node id, the node whose child chain holds it, or for an attribute
// its element: 0 for the document node and node 0. Built by one pass over the
// node table on the first call for a document; node_count entries. Thread-safe.
const NodeId* parent_table(const Document& doc);

// The length in bytes of a node's string-value (core/document.h), without
// joining it: a subtree's text length is its children's sum, so one pass from
// the last node to the first (children come after their parent in the table)
// fills the table for every node. Built on the first call for a document;
// node_count entries. Thread-safe.
const std::uint64_t* text_length_table(const Document& doc);

// What characters the document's values can hold: the UTF-8 scan of its
// whole source text, joined with that of its text buffer (decoded values)
// when there is one, so that valid means both are and max is the larger.
// Made by one pass over both on the first call; thread-safe.
const Utf8Scan& character_scan(const Document& doc);

// element_tag_table's entry for every node that is not an element.
inline constexpr std::uint8_t kNotAnElement = 0xFF;

// A byte per node id: an element's name tag (node_name_tag; 0 when none was
// recorded), kNotAnElement for any other node. A scan for the elements of
// one name reads this instead of the records, a thirty-second of the bytes,
// and reads a record only where the tag may match. Built by one pass on the
// first call for a document; node_count entries. Thread-safe.
const std::uint8_t* element_tag_table(const Document& doc);

// Whether a scan for elements by name over `nodes` more records of `doc`
// should read the element tag and parent tables rather than the records:
// true once they are built, or once the scans of the document, this one
// counted in, have read more records than it holds. A document queried
// once is never charged for the tables; one queried again pays a pass
// for each, and every scan after that reads a fraction of the memory.
// Thread-safe.
bool element_tags_pay(const Document& doc, std::size_t nodes);

// The length of node_text(doc, id, ...) (core/document.h): a value's own
// length, a lone text child's, or from the table for other nodes with
// children (so leaf elements never build the table).
inline std::uint64_t node_text_length(const Document& doc, NodeId id) {
  const Node& n = doc.nodes[id];
  if (has_own_value(n.kind)) return doc.value_view(n).size();
  if (n.first_child == kNoNode) return 0;
  const Node& first = doc.nodes[n.first_child];
  if (is_character_data(first.kind) && first.next_sibling == kNoNode) {
    return doc.value_view(first).size();
  }
  return text_length_table(doc)[id];
}

}  // namespace morvaxel

#endif  // MORVAXEL_CORE_DERIVED_TABLES_H_
