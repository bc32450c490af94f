// XML text out as a Python str: to_xml of a Document and of an Element.
#ifndef MORVAXEL_BINDING_STR_WRITER_H_
#define MORVAXEL_BINDING_STR_WRITER_H_

#include <pybind11/pybind11.h>

#include <string_view>

#include "core/document.h"

namespace morvaxel::binding {

// The XML text of `doc`, with its declaration, compact or indented. `source`
// is the text `doc` was parsed from, which tells what characters the output
// can hold. Raises UnicodeDecodeError when the output is not valid UTF-8
// (the source was not).
pybind11::str document_to_str(const Document& doc, std::string_view source,
                              bool pretty);

// The XML text of node `id` alone, without a declaration.
pybind11::str node_to_str(const Document& doc, NodeId id, bool pretty);

}  // namespace morvaxel::binding

#endif  // MORVAXEL_BINDING_STR_WRITER_H_
