// Default columns straight from an XML file, a few megabytes of rows at a
// time: the file's root element is cut into runs of its children, each run
// parsed on its own and its cells copied out, so the node table of the whole
// document never exists. A table from a large file then costs about its
// text and its columns, not the text, a node table twice its size and the
// columns together.
#ifndef MORVAXEL_BINDING_CHUNKED_TABLE_H_
#define MORVAXEL_BINDING_CHUNKED_TABLE_H_

#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>

#include "binding/xml_text.h"

namespace morvaxel::binding {

// The columns Document.table_buffers gives for rows "./*" and default
// columns (attrs_only, elems_only and as_lists as there), read from `xml`
// in runs of at least `run_bytes` bytes of the root's content; None when
// `xml` is not well-formed or its root has no content, for the caller to
// parse it whole instead. Raises ValueError when both attrs_only and
// elems_only are set.
std::optional<pybind11::dict> chunked_table_buffers(
    XmlText xml, bool decode_references, bool attrs_only, bool elems_only,
    const pybind11::object& as_lists, std::size_t run_bytes);

}  // namespace morvaxel::binding

#endif  // MORVAXEL_BINDING_CHUNKED_TABLE_H_
