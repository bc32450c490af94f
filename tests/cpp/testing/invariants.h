// Structural checks of a parsed node table, shared by every parser test and
// fuzzer: links ascend and stay below node_count, attributes hang only off
// elements, every value is readable, root is the first top-level element.
#ifndef MORVAXEL_TESTING_INVARIANTS_H_
#define MORVAXEL_TESTING_INVARIANTS_H_

#include <string>

#include "core/document.h"

namespace morvaxel::testing {

// Returns "" when the table is sound, else a description of the first fault.
std::string check_invariants(const Document& doc, std::size_t source_size);

// A compact dump of the tree below the document node, for table-driven tests:
// elements as name(attr=value,...)[children], text as "text", CDATA as
// <![CDATA[text]]>, e.g. a(x=1)["t",b[]].
std::string dump_tree(const Document& doc);

}  // namespace morvaxel::testing

#endif  // MORVAXEL_TESTING_INVARIANTS_H_
