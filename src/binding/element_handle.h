// Element: a handle on one node of a Document's node table. A handle holds
// a reference to its Python Document, which keeps the node table, text
// buffer and source text alive for as long as the handle lives; Documents
// hold no references back, so no cycle is formed.
//
// Handles are made by the thousand (children, query results), so they skip
// pybind11's general cast: each is allocated as an instance of the registered
// Element type and given its value and holder directly, without entering the
// registry of instances that only pointer casts consult, and freed by a
// dealloc of its own. The hot properties are plain `property` objects over C
// functions, sparing each read pybind11's argument dispatch. Both lean on
// pybind11's instance layout (`detail::instance`), which is why the module
// is built against one major version of pybind11 only.
#ifndef MORVAXEL_BINDING_ELEMENT_HANDLE_H_
#define MORVAXEL_BINDING_ELEMENT_HANDLE_H_

#include <pybind11/pybind11.h>

#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "binding/initialised.h"
#include "core/block.h"
#include "core/document.h"
#include "core/interrupt.h"
#include "xpath/compiler.h"
#include "xpath/engine.h"

namespace morvaxel::binding {

// The native part of a Python Element.
struct PyElement {
  pybind11::object owner;  // the Python Document
  const Document* document;
  NodeId id;

  const Node& node() const { return document->nodes[id]; }

  pybind11::str name() const;
  // An attribute or text handle reads as its value, so handles selected by
  // a query such as //@id can be read at all; every other node as its
  // string-value.
  pybind11::str text() const;
  pybind11::dict attrs() const;
  // The value of attribute `name`, or "" when there is none.
  pybind11::str attr(std::string_view name) const;
  pybind11::str to_xml(bool pretty) const;
  // The path is compiled with `options` as one location path from this
  // node alone: no union, and a leading "/" does not move to the document
  // node.
  pybind11::list xpath(const std::string& query,
                       const xpath::CompileOptions& options = {}) const;
  // The namespace URI of the node's name, or None (namespaces.h).
  pybind11::object namespace_uri() const;
  // The node's name without its prefix.
  pybind11::str local_name() const;
  // The element children, in document order, as handles of `type` (the
  // registered Element type).
  pybind11::list children(PyTypeObject* type) const;
  // "<Element 'NAME'>".
  pybind11::str repr() const;
};

// An Element's value lives inside the Python object, right after pybind11's
// instance record, so a handle costs one allocation; the holder only points
// at it and never frees it, and the Element type's dealloc destroys it.
using ElementHolder = std::unique_ptr<PyElement, pybind11::nodelete>;
using ElementClass = pybind11::class_<PyElement, ElementHolder>;

// Makes handles fast for the just registered Element type `cls`: records
// it for make_element and replaces its dealloc where the layout allows.
// Throws ImportError when pybind11 does not find the value and holder of a
// handle where make_element puts them.
void init_element_type(ElementClass& cls);

// Whether handles are freed by the fast dealloc (the type has pybind11's
// simple layout, the case the handles are tuned for).
bool fast_handles();

// The registered Element type (nullptr before init_element_type).
PyTypeObject* element_type();

// A new Element on node `id` of `document`, owned by `owner`.
pybind11::object make_element(PyTypeObject* type, const pybind11::object& owner,
                              const Document* document, NodeId id);

// One new Element per entry, in order, repeats included.
pybind11::list make_handles(const pybind11::object& owner,
                            const Document* document,
                            const xpath::NodeSet& ids);
// The same for ids[0..count), as handles of `type` (the Element type),
// polling `interrupt` (when given) every few thousand handles; what its check
// throws passes through, with every handle made so far given back.
pybind11::list make_handles(PyTypeObject* type, const pybind11::object& owner,
                            const Document* document, const NodeId* ids,
                            std::size_t count,
                            const Interrupt* interrupt = nullptr);

// Handles for a query's node list, laid out before the interpreter lock is
// taken back. Made with the lock held; lay_out then runs where the query
// ran, without the lock, writing each handle into memory of the handle pool
// that no other thread sees yet; publish, with the lock held again, counts
// the references of all of them at once and puts them in a list. So a
// result of many nodes costs the lock little more than its list, and
// threads querying at once wait less for each other. Lists too short for it
// to pay, and interpreters whose reference counting lay_out cannot mirror
// (debug, free-threaded builds), get their handles the usual way in
// publish.
class PendingHandles {
 public:
  PendingHandles() = default;
  PendingHandles(const PendingHandles&) = delete;
  PendingHandles& operator=(const PendingHandles&) = delete;
  // Gives back handles laid out and never published.
  ~PendingHandles();

  // Lays out the handles for `ids` on `document`, owned by `owner`, with or
  // without the lock; touches no Python object. Polls `interrupt` (when
  // given) as make_handles does; what its check throws passes through, with
  // nothing laid out.
  void lay_out(const pybind11::object& owner, const Document* document,
               const xpath::NodeSet& ids, const Interrupt* interrupt);

  // With the lock held: one new Element per entry of `ids`, in order, those
  // laid out for the same arguments or made now.
  pybind11::list publish(const pybind11::object& owner,
                         const Document* document, const xpath::NodeSet& ids);

 private:
  // Slots by the thousand: kept for the next batch (core/block.h).
  using Slots = std::vector<void*, BlockAllocator<void*>>;
  Slots handles_;
};

// The getter of a hot property: given the Element type (`type`) and a
// handle, the property's value.
using ElementGetter = pybind11::object (*)(const PyElement&,
                                           PyTypeObject* type);

// Defines the read-only property def.ml_name on `cls`, read through `def`
// bound to the Element type (see def_fast_property), with docstring `doc`.
void add_fast_property(ElementClass& cls, PyMethodDef& def, const char* doc);

// The handle inside `self` when `self` is an Element of `type`; otherwise
// nullptr with TypeError set.
const PyElement* element_of(PyObject* type, PyObject* self);

// A METH_O C function whose `self` is the Element type (bound when the
// property is made) and whose argument is the instance, so a read costs
// one C call.
template <ElementGetter Get>
PyObject* fast_getter(PyObject* type, PyObject* self) {
  const PyElement* element = element_of(type, self);
  if (element == nullptr) return nullptr;
  try {
    return Get(*element, reinterpret_cast<PyTypeObject*>(type)).release().ptr();
  } catch (pybind11::error_already_set& e) {
    e.restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return nullptr;
}

// Defines read-only property `name` on `cls` whose getter is `Get`, with
// docstring `doc`.
template <ElementGetter Get>
void def_fast_property(ElementClass& cls, const char* name, const char* doc) {
  // CPython keeps a pointer to the definition for the module's life.
  static PyMethodDef def{name, &fast_getter<Get>, METH_O, nullptr};
  add_fast_property(cls, def, doc);
}

}  // namespace morvaxel::binding

MORVAXEL_REFUSE_UNINITIALISED(morvaxel::binding::PyElement);

#endif  // MORVAXEL_BINDING_ELEMENT_HANDLE_H_
