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

#include <mutex>
#include <optional>
#include <vector>

#include "core/document.h"
#include "core/namespaces.h"

namespace morvaxel {

struct DerivedTables {
  std::once_flag parents_built;
  std::vector<NodeId> parents;  // by node id; see parent_table
  std::once_flag namespaces_built;
  std::optional<NamespaceTable> namespaces;  // see namespace_table
};

// The derived tables of `doc`, made empty on the first call. Thread-safe.
DerivedTables& derived_tables(const Document& doc);

// For every node id, the node whose child chain holds it, or for an attribute
// its element: 0 for the document node and node 0. Built by one pass over the
// node table on the first call for a document; node_count entries. Thread-safe.
const NodeId* parent_table(const Document& doc);

}  // namespace morvaxel

#endif  // MORVAXEL_CORE_DERIVED_TABLES_H_
