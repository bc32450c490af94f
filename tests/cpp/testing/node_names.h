// Readable forms of XPath results for table-driven tests: a node-set as the
// names of its nodes, a value as its kind and contents.
#ifndef MORVAXEL_TESTING_NODE_NAMES_H_
#define MORVAXEL_TESTING_NODE_NAMES_H_

#include <string>

#include "core/document.h"
#include "xpath/value.h"

namespace morvaxel::testing {

// The nodes in sequence order, separated by single spaces: an element by its
// name, followed by "#" and the value of its attribute `id` when it has one
// (so that same-named elements are told apart), an attribute as @name, a text
// node as its value in double quotes, the document node as "/" and node 0 as
// "#0". E.g. `a#1 b "t" @id /`.
std::string node_names(const Document& doc, const xpath::NodeSet& nodes);

// A value with its kind: nodes[a b], string"abc", number(0.5) (written with
// format_number), boolean(true).
std::string describe_value(const Document& doc, const xpath::XPathValue& v);

}  // namespace morvaxel::testing

#endif  // MORVAXEL_TESTING_NODE_NAMES_H_
