// The native part of a Python Document: the source text and the node table
// parsed from it, kept together because the table points into the text.
// Elements hold the Python Document, never this directly, so a handle keeps
// both alive however long it outlives the name it came from.
#ifndef MORVAXEL_BINDING_DOCUMENT_HANDLE_H_
#define MORVAXEL_BINDING_DOCUMENT_HANDLE_H_

#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "binding/initialised.h"
#include "binding/xml_text.h"
#include "core/document.h"
#include "xpath/engine.h"

namespace morvaxel::binding {

// Created on the heap and never moved, so the pointers inside `doc` into
// `source_text` stay valid.
struct PyDocument {
  // Parses `xml` (in any encoding, see input_encoding.h); with
  // `decode_references`, references in values are decoded.
  PyDocument(XmlText xml, bool decode_references);
  ~PyDocument();
  PyDocument(const PyDocument&) = delete;
  PyDocument& operator=(const PyDocument&) = delete;

  // The Python object that owns this, for handles that must keep it alive.
  pybind11::object owner() const;

  // Handles on the nodes `query`, compiled with `options`, selects;
  // relative queries start at the root element. Throws what the compiler and
  // the query engine throw for a refused query.
  pybind11::list select(const std::string& query,
                        const xpath::CompileOptions& options = {}) const;

  // The text of the first node `query` selects (see xpath::node_string), or
  // "" when it selects none.
  std::string query_string(const std::string& query,
                           const xpath::CompileOptions& options = {}) const;

  // The node whose child chain holds `id`, or the element of an attribute;
  // 0 for the document node and node 0. Reads the document's parent table
  // (core/derived_tables.h), made by the first query or call that needs it.
  // Safe from several threads; the interpreter lock may be held or not.
  NodeId parent(NodeId id) const;

  XmlText source_text;
  Document doc;
  // Whether freeing this hands its large blocks back to the system rather
  // than to the free list kept for the next parse (see BlocksToSystem in
  // core/block.h): set by a caller that keeps nothing of the document.
  bool blocks_to_system = false;
};

}  // namespace morvaxel::binding

MORVAXEL_REFUSE_UNINITIALISED(morvaxel::binding::PyDocument);

#endif  // MORVAXEL_BINDING_DOCUMENT_HANDLE_H_
