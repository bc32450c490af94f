// Child elements are found along the sibling chain, skipping text; an index
// walks only as far as it needs, and a negative one or a slice first counts
// or gathers the chain. Descendants are gathered by one pre-order walk
// (for_each_descendant) without the interpreter lock when the document is
// large, and only then turned into handles or strings; both stages poll for
// Ctrl-C.
#include "binding/element_navigation.h"

#include <utility>
#include <vector>

#include "binding/document_handle.h"
#include "binding/signal_check.h"
#include "binding/text_codec.h"
#include "binding/without_gil.h"
#include "core/interrupt.h"
#include "core/source_line.h"

namespace morvaxel::binding {

namespace py = pybind11;

namespace {

// The ids come back in document order, and the vector is empty for a node without element
// children.
std::vector<NodeId> child_elements(const PyElement& e) {
  const Node* nodes = e.document->nodes;
  std::vector<NodeId> ids;
  for (NodeId c = e.node().first_child; c != kNoNode;
       c = nodes[c].next_sibling) {
    if (nodes[c].kind == NodeKind::Element) ids.push_back(c);
  }
  return ids;
}

// An iterator over `items`, typed for the signature help() shows.
template <class T>
py::typing::Iterator<T> iterate(const py::list& items) {
  // py::iter gives an untyped iterator; release passes its one reference to the typed wrapper, so
  // the count stays balanced.
  return py::reinterpret_steal<py::typing::Iterator<T>>(
      py::iter(items).release());
}

py::object slice_of_children(const PyElement& e, const py::handle& slice) {
  Py_ssize_t start = 0;
  Py_ssize_t stop = 0;
  Py_ssize_t step = 0;
  // Unpacking fills in omitted bounds and fails with a Python error set for a zero step or a bound
  // that is no index. The bounds are not yet fitted to the number of children.
  if (PySlice_Unpack(slice.ptr(), &start, &stop, &step) < 0) {
    throw py::error_already_set();
  }
  const std::vector<NodeId> children = child_elements(e);
  // Clips start and stop to the children and returns how many are picked. With 5 children, [::-2]
  // gives start 4 and count 3, so the loop below takes positions 4, 2 and 0.
  const Py_ssize_t count = PySlice_AdjustIndices(
      static_cast<Py_ssize_t>(children.size()), &start, &stop, step);
  std::vector<NodeId> picked;
  picked.reserve(static_cast<std::size_t>(count));
  // Counting picks instead of comparing with stop lets one loop serve positive and negative steps.
  for (Py_ssize_t i = 0, at = start; i < count; ++i, at += step) {
    picked.push_back(children[static_cast<std::size_t>(at)]);
  }
  return make_handles(element_type(), e.owner, e.document, picked.data(),
                      picked.size());
}

}  // namespace

py::object element_parent(const PyElement& e, PyTypeObject* type) {
  // Neither id has a parent to look up, so both are answered before the owner is asked.
  if (e.id == kNoNode || e.id == kDocumentNode) return py::none();
  const NodeId parent = e.owner.cast<const PyDocument&>().parent(e.id);
  if (parent == kNoNode) return py::none();
  return make_element(type, e.owner, e.document, parent);
}

py::object element_sourceline(const PyElement& e, PyTypeObject*) {
  const std::size_t line = without_gil(
      e.document->source_size, [&e] { return source_line(*e.document, e.id); });
  // Lines are 1-based, which leaves 0 free to mean that the node has no line.
  if (line == 0) return py::none();
  return py::int_(line);
}

std::size_t element_len(const PyElement& e) {
  const Node* nodes = e.document->nodes;
  std::size_t count = 0;
  for (NodeId c = e.node().first_child; c != kNoNode;
       c = nodes[c].next_sibling) {
    // The comparison adds 1 for an element and 0 for any other kind.
    count += nodes[c].kind == NodeKind::Element;
  }
  return count;
}

py::object element_item(const PyElement& e, const py::handle& index) {
  if (PySlice_Check(index.ptr())) return slice_of_children(e, index);
  if (!PyIndex_Check(index.ptr())) {
    throw py::type_error(
        std::string("Element indices must be integers or slices, not ") +
        Py_TYPE(index.ptr())->tp_name);
  }
  // An integer too large for Py_ssize_t raises IndexError here instead of being clipped. Since -1
  // is both a valid index and the failure value, the next line also asks whether an error is set.
  Py_ssize_t i = PyNumber_AsSsize_t(index.ptr(), PyExc_IndexError);
  if (i == -1 && PyErr_Occurred()) throw py::error_already_set();
  // With 3 children, -1 becomes 2, while -4 becomes -1, skips the walk and ends in the IndexError
  // below. Only negative indices pay for the count.
  if (i < 0) i += static_cast<Py_ssize_t>(element_len(e));
  const Node* nodes = e.document->nodes;
  if (i >= 0) {
    for (NodeId c = e.node().first_child; c != kNoNode;
         c = nodes[c].next_sibling) {
      if (nodes[c].kind != NodeKind::Element) continue;
      // i counts down over elements alone, so for index 1 the first element lowers it to 0 and the
      // second is returned.
      if (i-- == 0) return make_element(element_type(), e.owner, e.document, c);
    }
  }
  throw py::index_error("Element index out of range");
}

py::typing::Iterator<PyElement> element_iter_children(const PyElement& e) {
  return iterate<PyElement>(e.children(element_type()));
}

py::object element_get(const PyElement& e, std::string_view name,
                       const py::object& fallback) {
  if (e.node().kind != NodeKind::Element) return fallback;
  const NodeId a = find_attribute(*e.document, e.id, name);
  // The test is on the attribute's id, not its value, so an attribute written empty still gives ''
  // and not the fallback.
  if (a == kNoNode) return fallback;
  return to_str(e.document->value_view(a));
}

py::typing::Iterator<PyElement> element_iter_descendants(
    const PyElement& e, const std::optional<std::string>& name) {
  const Document& doc = *e.document;
  const bool any = !name || *name == "*";
  // A view into the caller's string, which outlives the walk below.
  const std::string_view wanted = any ? std::string_view() : *name;
  const std::uint8_t tag = name_tag(wanted.data(), wanted.size());
  SignalCheck signals;
  const std::vector<NodeId> ids = without_gil(document_bytes(doc), [&] {
    InterruptCounter work(signals.interrupt());
    const Node* nodes = doc.nodes;
    auto keep = [&](NodeId id) {
      const Node& n = nodes[id];
      return n.kind == NodeKind::Element &&
             (any || (n.name_length == wanted.size() &&
                      name_tag_admits(n, tag) && doc.name_view(id) == wanted));
    };
    std::vector<NodeId> found;
    // The walk covers only nodes below e, so e is tested separately, and first, to keep document
    // order.
    if (keep(e.id)) found.push_back(e.id);
    std::vector<NodeId> ancestors;
    for_each_descendant(doc, e.id, ancestors, [&](NodeId id) {
      work.tick();
      if (keep(id)) found.push_back(id);
    });
    return found;
  });
  // Creating handles needs the interpreter lock, so it waits until the walk has returned.
  return py::iter(make_handles(element_type(), e.owner, e.document, ids.data(),
                               ids.size(), signals.interrupt()));
}

py::typing::Iterator<py::str> element_itertext(const PyElement& e) {
  const Document& doc = *e.document;
  SignalCheck signals;
  // These are views, not copies; they stay valid because e.owner keeps the document alive until
  // the strings are made.
  const std::vector<std::string_view> runs =
      without_gil(document_bytes(doc), [&] {
        InterruptCounter work(signals.interrupt());
        std::vector<std::string_view> found;
        if (is_character_data(e.node().kind))
          found.push_back(doc.value_view(e.id));
        std::vector<NodeId> ancestors;
        for_each_descendant(doc, e.id, ancestors, [&](NodeId id) {
          work.tick();
          if (is_character_data(doc.nodes[id].kind)) {
            found.push_back(doc.value_view(id));
          }
        });
        return found;
      });
  // The list starts with empty slots. PyList_SET_ITEM takes over the reference it is given, hence
  // the release below.
  py::list texts(static_cast<Py_ssize_t>(runs.size()));
  InterruptCounter work(signals.interrupt());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    work.tick();
    // Counting bytes as well as runs keeps a few very long runs from delaying the poll.
    work.tick_bytes(runs[i].size());
    PyList_SET_ITEM(texts.ptr(), static_cast<Py_ssize_t>(i),
                    to_str(runs[i]).release().ptr());
  }
  return iterate<py::str>(texts);
}

}  // namespace morvaxel::binding
