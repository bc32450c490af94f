// Element's tree protocols, the ones a Python user expects from a node:
// `parent`, the element children as a sequence (len, iteration, indexing
// and slicing as a list allows), `get`, descendant elements (`iter`), text
// runs (`itertext`) and `sourceline`. Each result is built whole in C++
// (ids gathered first, without the interpreter lock when the document is
// large, then handles made in one go as query results are), so iterating
// costs no Python call per child. A handle's truth never depends on its
// children: `bool(element)` is true even for a leaf.
#ifndef MORVAXEL_BINDING_ELEMENT_NAVIGATION_H_
#define MORVAXEL_BINDING_ELEMENT_NAVIGATION_H_

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "binding/element_handle.h"

namespace morvaxel::binding {

// The parent of `e` as a handle of `type`: the element around it, the
// document node's handle for a top-level node, the element of an attribute;
// None for the document node and for the empty handle of a document without
// elements.
pybind11::object element_parent(const PyElement& e, PyTypeObject* type);

// The 1-based line of the node's start in the text given to the parser
// (see source_line); None for nodes that have none, such as the document
// node or a decoded value.
pybind11::object element_sourceline(const PyElement& e, PyTypeObject* type);

// The number of element children.
std::size_t element_len(const PyElement& e);

// element[index]: an int (negative counts from the end) gives one child
// element, IndexError when out of range; a slice gives a list of them.
// TypeError for anything else, as a list raises.
pybind11::object element_item(const PyElement& e,
                              const pybind11::handle& index);

// An iterator over the element children in document order.
pybind11::typing::Iterator<PyElement> element_iter_children(const PyElement& e);

// The value of the first attribute called `name`, or `fallback` when the
// element has none (an attribute written empty gives '').
pybind11::object element_get(const PyElement& e, std::string_view name,
                             const pybind11::object& fallback);

// An iterator over `e` itself and its descendant elements, in document
// order, keeping those called `name` (all of them for None or "*").
pybind11::typing::Iterator<PyElement> element_iter_descendants(
    const PyElement& e, const std::optional<std::string>& name);

// An iterator over the text runs in and below `e` (text and CDATA nodes) in
// document order, each as it is stored (a CDATA section is one run of its
// own, and references stay as written unless the document decoded them).
pybind11::typing::Iterator<pybind11::str> element_itertext(const PyElement& e);

}  // namespace morvaxel::binding

#endif  // MORVAXEL_BINDING_ELEMENT_NAVIGATION_H_
