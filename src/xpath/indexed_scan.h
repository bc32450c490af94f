// Finding the elements of one name below a node through the document's
// element tag and parent tables (core/derived_tables.h) instead of its
// records: the scan of a "//name" step on a document scanned before, which
// reads a thirty-second of the memory of the records themselves.
#ifndef MORVAXEL_XPATH_INDEXED_SCAN_H_
#define MORVAXEL_XPATH_INDEXED_SCAN_H_

#include <vector>

#include "core/document.h"
#include "xpath/evaluation.h"
#include "xpath/value.h"

namespace morvaxel::xpath {

enum class IndexedScan { NotRun, InOrder, OutOfOrder };

// For a name test on elements (`match`), below a node `c` whose subtree is
// a run of records (c, end) of a document whose scans have paid for the
// tables (element_tags_pay): appends to `out` the nodes of that run whose
// records `match` admits, in table order, and each one's parent to
// *parents when given, cleared first. OutOfOrder as soon as one's parent
// comes before the previous one's, as a walk of the records finds, leaving
// what it appended for the caller to take back. NotRun, with nothing
// appended, for any other test, node or document. Counts the records
// passed over as work.
IndexedScan indexed_descendants(QueryContext& query_context, NodeId c,
                                const NodeMatcher& match, NodeSet& out,
                                std::vector<NodeId>* parents);

}  // namespace morvaxel::xpath

#endif  // MORVAXEL_XPATH_INDEXED_SCAN_H_
