// Each handle is laid out as pybind11's own constructor would lay out a
// PyElement: value pointer, holder, owned. The value itself is placed inside
// the Python object (the type's basic size is enlarged for it at
// registration), so one allocation makes a handle and one free releases it.
// A handle is not entered in pybind11's registry of instances, which only
// casts from a C++ pointer consult and which would cost a hash insertion and
// removal per handle; deallocation skips the removal for an instance that
// was never entered. The Element type's layout is the simple one (one bound
// type, a holder of one pointer), checked once when the type is registered,
// so the layout fields are set directly instead of looking the type up again
// per handle.
#include "binding/element_handle.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "binding/handle_pool.h"
#include "binding/signal_check.h"
#include "binding/str_writer.h"
#include "binding/text_codec.h"
#include "binding/without_gil.h"
#include "core/namespaces.h"
#include "xpath/compiler.h"
#include "xpath/value.h"

namespace morvaxel::binding {

namespace py = pybind11;

// Handles are laid out on pybind11's instance internals (detail::instance),
// which a new major version is free to change: move this pin only after
// checking make_element and element_dealloc against it.
static_assert(PYBIND11_VERSION_MAJOR == 3,
              "Element handles are built for pybind11 3.x instance internals");
static_assert(sizeof(ElementHolder) == sizeof(void*),
              "the holder must fit the simple layout's one holder slot");

namespace {

// Set once the type is registered.
PyTypeObject* element_type_cache = nullptr;
bool element_simple_layout = false;
// Where in an Element object its PyElement lives.
Py_ssize_t element_value_offset = 0;

// pybind11's own dealloc, kept for every case the fast one does not cover.
destructor element_base_dealloc = nullptr;

PyElement* value_in(PyObject* self) {
  return reinterpret_cast<PyElement*>(reinterpret_cast<char*>(self) +
                                      element_value_offset);
}

// The Element type's tp_alloc and tp_free: handles live in the handle pool
// (handle_pool.h), whose chunks outlast a batch of handles; anything else
// (a subclass, which cannot be instantiated anyway) goes the usual way.
PyObject* element_alloc(PyTypeObject* type, Py_ssize_t items) {
  if (type != element_type_cache || items != 0) {
    return PyType_GenericAlloc(type, items);
  }
  void* slot = allocate_handle_slot();
  if (slot == nullptr) return PyErr_NoMemory();
  std::memset(slot, 0, static_cast<std::size_t>(type->tp_basicsize));
  return PyObject_Init(static_cast<PyObject*>(slot), type);
}

void element_free(void* self) {
  if (Py_TYPE(static_cast<PyObject*>(self)) != element_type_cache) {
    PyObject_Free(self);
    return;
  }
  release_handle_slot(self);
}

// Whether a freshly laid out Element uses the simple layout.
bool element_layout_is_simple(PyTypeObject* type) {
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) throw py::error_already_set();
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  inst->allocate_layout();
  const bool simple = inst->simple_layout;
  Py_DECREF(self);
  return simple;
}

// Fewest handles that PendingHandles lays out ahead: a batch takes whole
// chunks of the handle pool, and the room a short list leaves in its chunk
// goes to handles made one at a time.
constexpr std::size_t kLayOutMin = 1024;

#if defined(Py_TRACE_REFS) || defined(Py_REF_DEBUG) || defined(Py_GIL_DISABLED)
// These builds keep books on every new reference (a list of all objects, a
// total, per-thread counts) that only the interpreter may write.
constexpr bool kLayOutSupported = false;
#else
constexpr bool kLayOutSupported = true;
#endif

// Places the value of handle `self` and fills in the simple layout, in
// memory that is zero past the object header; takes over one reference to
// `owner`, counted by the caller. Touches no Python state.
void fill_simple_layout(PyObject* self, PyObject* owner,
                        const Document* document, NodeId id) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  PyElement* value = new (value_in(self))
      PyElement{py::reinterpret_steal<py::object>(owner), document, id};
  inst->simple_layout = true;
  inst->simple_value_holder[0] = value;
  new (&inst->simple_value_holder[1]) ElementHolder(value);
  inst->simple_holder_constructed = true;
  inst->owned = true;
}

// A new Element of `type` on node `id`, taking over one reference to
// `owner` that the caller has already counted.
PyObject* new_element(PyTypeObject* type, PyObject* owner,
                      const Document* document, NodeId id) {
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  if (element_simple_layout) {
    // The rest of the layout is zero from tp_alloc.
    fill_simple_layout(self, owner, document, id);
  } else {
    auto* inst = reinterpret_cast<py::detail::instance*>(self);
    PyElement* value = new (value_in(self))
        PyElement{py::reinterpret_steal<py::object>(owner), document, id};
    inst->allocate_layout();
    py::detail::value_and_holder v_h = inst->get_value_and_holder();
    v_h.value_ptr() = value;
    new (std::addressof(v_h.holder<ElementHolder>())) ElementHolder(value);
    v_h.set_holder_constructed();
    inst->owned = true;
  }
  return self;
}

// Frees a handle made by make_element without pybind11's general teardown,
// which looks the type up again and saves and restores the error state for
// each of them. Anything else (another layout, a registered instance, weak
// references, the last reference to the document) goes through pybind11,
// after the value is destroyed, since the holder does not own it.
void element_dealloc(PyObject* self) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  PyTypeObject* type = Py_TYPE(self);
  // Dropping a handle runs no Python code unless it has weak references or
  // drops the last reference to its document; only then may a pending
  // exception need keeping, which pybind11's teardown does.
  if (type != element_type_cache || !inst->simple_layout ||
      inst->simple_instance_registered || inst->has_patients ||
      !inst->simple_holder_constructed || inst->weakrefs != nullptr ||
      Py_REFCNT(value_in(self)->owner.ptr()) <= 1) {
    py::detail::value_and_holder v_h = inst->get_value_and_holder();
    if (v_h.holder_constructed()) value_in(self)->~PyElement();
    element_base_dealloc(self);
    return;
  }
  value_in(self)->~PyElement();
  release_handle_slot(self);
  Py_DECREF(type);
}

// Whether pybind11's own lookup finds the value and holder of a handle made
// by make_element where make_element and element_dealloc put them.
bool probe_handle_layout(PyTypeObject* type) {
  using Holder = ElementHolder;
  py::object probe = make_element(type, py::none(), nullptr, 0);
  auto* inst = reinterpret_cast<py::detail::instance*>(probe.ptr());
  const py::detail::type_info* info =
      py::detail::get_type_info(typeid(PyElement));
  if (info == nullptr || !inst->owned) return false;
  py::detail::value_and_holder v_h =
      inst->get_value_and_holder(info, /*throw_if_missing=*/false);
  if (!v_h || !v_h.holder_constructed() || v_h.value_ptr() == nullptr) {
    return false;
  }
  if (v_h.holder<Holder>().get() != v_h.value_ptr()) return false;
  if (v_h.value_ptr() != value_in(probe.ptr())) return false;
  if (py::cast<const PyElement*>(probe) != v_h.value_ptr()) return false;
  if (!element_simple_layout) return true;
  return inst->simple_layout && inst->simple_holder_constructed &&
         &v_h.value_ptr() == &inst->simple_value_holder[0] &&
         static_cast<void*>(&v_h.holder<Holder>()) ==
             static_cast<void*>(&inst->simple_value_holder[1]);
}

// Elements come only from a Document: one made any other way would have no
// node behind it, so the type has no way to make one from Python.
PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "%s: No constructor defined!", type->tp_name);
  return nullptr;
}

}  // namespace

void init_element_type(ElementClass& cls) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  type->tp_new = refuse_new;
  // Room for the value after pybind11's instance record; no instance of
  // the type exists yet, and none can be made from Python.
  constexpr Py_ssize_t align = alignof(PyElement);
  element_value_offset = (type->tp_basicsize + align - 1) / align * align;
  type->tp_basicsize =
      element_value_offset + static_cast<Py_ssize_t>(sizeof(PyElement));
  element_type_cache = type;
  set_handle_slot_size(static_cast<std::size_t>(type->tp_basicsize));
  type->tp_alloc = element_alloc;
  type->tp_free = element_free;
  element_simple_layout = element_layout_is_simple(type);
  element_base_dealloc = type->tp_dealloc;
  // The value must be destroyed however the handle goes, so this dealloc is
  // installed in every case; it hands what it does not cover to pybind11's.
  type->tp_dealloc = element_dealloc;
  // A handle laid out in the wrong place would be read or freed as garbage:
  // refuse to load rather than corrupt memory later.
  if (!probe_handle_layout(type)) {
    throw py::import_error(
        "_morvaxel: this pybind11 lays out instances differently from the "
        "one Element handles were built for");
  }
}

bool fast_handles() {
  return element_type_cache != nullptr && element_simple_layout &&
         !PyType_HasFeature(element_type_cache, Py_TPFLAGS_HAVE_GC);
}

PyTypeObject* element_type() { return element_type_cache; }

py::object make_element(PyTypeObject* type, const py::object& owner,
                        const Document* document, NodeId id) {
  Py_INCREF(owner.ptr());
  PyObject* self = new_element(type, owner.ptr(), document, id);
  if (self == nullptr) {
    Py_DECREF(owner.ptr());
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::object>(self);
}

py::list make_handles(PyTypeObject* type, const py::object& owner,
                      const Document* document, const NodeId* ids,
                      std::size_t count, const Interrupt* interrupt) {
  py::list result(static_cast<Py_ssize_t>(count));
  if (count == 0) return result;
  // Every handle holds a reference to the document: all of them are
  // counted at once, and those not handed out are given back on failure.
  PyObject* o = owner.ptr();
  Py_SET_REFCNT(o, Py_REFCNT(o) + static_cast<Py_ssize_t>(count));
  InterruptCounter work(interrupt);
  for (std::size_t i = 0; i < count; ++i) {
    if (interrupt != nullptr) {
      try {
        work.tick();
      } catch (...) {
        Py_SET_REFCNT(o, Py_REFCNT(o) - static_cast<Py_ssize_t>(count - i));
        throw;
      }
    }
    PyObject* handle = new_element(type, o, document, ids[i]);
    if (handle == nullptr) {
      Py_SET_REFCNT(o, Py_REFCNT(o) - static_cast<Py_ssize_t>(count - i));
      throw py::error_already_set();
    }
    PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), handle);
  }
  return result;
}

py::list make_handles(const py::object& owner, const Document* document,
                      const xpath::NodeSet& ids) {
  return make_handles(element_type(), owner, document, ids.data(), ids.size());
}

PendingHandles::~PendingHandles() {
  // Nothing was counted for them, so their memory goes back as it is.
  give_back_slots(handles_.data(), handles_.size());
}

void PendingHandles::lay_out(const py::object& owner, const Document* document,
                             const xpath::NodeSet& ids,
                             const Interrupt* interrupt) {
  if (!kLayOutSupported || ids.size() < kLayOutMin || !fast_handles()) return;
  Slots slots;
  try {
    slots.resize(ids.size());
  } catch (const std::bad_alloc&) {
    return;  // publish makes them, and reports a shortage of memory
  }
  if (!take_free_slots(slots.size(), slots.data())) return;
  PyTypeObject* type = element_type_cache;
  const auto size = static_cast<std::size_t>(type->tp_basicsize);
  InterruptCounter work(interrupt);
  try {
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (interrupt != nullptr) work.tick();
      auto* self = static_cast<PyObject*>(slots[i]);
      std::memset(self, 0, size);
      // What PyObject_Init writes; the type's and the owner's references
      // are counted in publish.
      Py_SET_REFCNT(self, 1);
      Py_SET_TYPE(self, type);
      fill_simple_layout(self, owner.ptr(), document, ids[i]);
    }
  } catch (...) {
    give_back_slots(slots.data(), slots.size());
    throw;
  }
  handles_ = std::move(slots);
}

py::list PendingHandles::publish(const py::object& owner,
                                 const Document* document,
                                 const xpath::NodeSet& ids) {
  if (handles_.empty()) return make_handles(owner, document, ids);
  const Slots handles = std::move(handles_);
  handles_.clear();
  adopt_slots(handles.data(), handles.size());
  // From here each handle is a whole object, freed by its dealloc.
  const auto count = static_cast<Py_ssize_t>(handles.size());
  auto* type = reinterpret_cast<PyObject*>(element_type_cache);
  Py_SET_REFCNT(type, Py_REFCNT(type) + count);
  PyObject* o = owner.ptr();
  Py_SET_REFCNT(o, Py_REFCNT(o) + count);
#if PY_VERSION_HEX >= 0x030D0000
  // A reference tracer (a memory profiler) hears of every new object.
  void* tracer_data = nullptr;
  if (PyRefTracer tracer = PyRefTracer_GetTracer(&tracer_data)) {
    for (void* h : handles) {
      tracer(static_cast<PyObject*>(h), PyRefTracer_CREATE, tracer_data);
    }
  }
#endif
  PyObject* list = PyList_New(count);
  if (list == nullptr) {
    for (void* h : handles) Py_DECREF(static_cast<PyObject*>(h));
    throw py::error_already_set();
  }
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyList_SET_ITEM(list, i, static_cast<PyObject*>(handles[i]));
  }
  return py::reinterpret_steal<py::list>(list);
}

const PyElement* element_of(PyObject* type, PyObject* self) {
  if (!PyObject_TypeCheck(self, reinterpret_cast<PyTypeObject*>(type))) {
    PyErr_Format(PyExc_TypeError, "expected an Element, got '%s'",
                 Py_TYPE(self)->tp_name);
    return nullptr;
  }
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  auto* element =
      static_cast<const PyElement*>(inst->get_value_and_holder().value_ptr());
  if (element == nullptr) {
    PyErr_SetString(PyExc_TypeError, "uninitialised Element");
  }
  return element;
}

void add_fast_property(ElementClass& cls, PyMethodDef& def, const char* doc) {
  py::object property = py::module_::import("builtins").attr("property");
  PyObject* fget = PyCFunction_New(&def, cls.ptr());
  if (fget == nullptr) throw py::error_already_set();
  cls.attr(def.ml_name) = property(py::reinterpret_steal<py::object>(fget),
                                   py::none(), py::none(), py::str(doc));
}

py::str PyElement::name() const { return to_str(document->name_view(id)); }

py::str PyElement::text() const {
  std::string storage;
  return to_str(node_text(*document, id, storage));
}

py::dict PyElement::attrs() const {
  Py_ssize_t count = 0;
  for (NodeId a = node().first_attribute; a != kNoNode;
       a = document->nodes[a].next_sibling) {
    ++count;
  }
  // Sized once: SVG-like elements carry more attributes than a new dict
  // holds before its first resize.
  PyObject* dict = _PyDict_NewPresized(count);
  if (dict == nullptr) throw py::error_already_set();
  py::dict result = py::reinterpret_steal<py::dict>(dict);
  for (NodeId a = node().first_attribute; a != kNoNode;
       a = document->nodes[a].next_sibling) {
    py::str value = to_str(document->value_view(a));
    py::str key = to_str(document->name_view(a));
    if (PyDict_SetItem(result.ptr(), key.ptr(), value.ptr()) != 0) {
      throw py::error_already_set();
    }
  }
  return result;
}

py::str PyElement::attr(std::string_view name) const {
  const NodeId a = find_attribute(*document, id, name);
  return a == kNoNode ? py::str("") : to_str(document->value_view(a));
}

py::str PyElement::to_xml(bool pretty) const {
  return node_to_str(*document, id, pretty);
}

py::list PyElement::xpath(const std::string& query,
                          const xpath::CompileOptions& options) const {
  SignalCheck signals;
  PendingHandles handles;
  xpath::NodeSet result = without_gil(document_bytes(*document), [&] {
    const xpath::LocationPath path =
        xpath::compile_location_path(query, /*depth=*/0, options);
    xpath::QueryContext run(*document);
    run.set_interrupt(signals.interrupt());
    xpath::NodeSet context{id};
    xpath::NodeSet nodes = xpath::evaluate_path(run, context, path);
    handles.lay_out(owner, document, nodes, signals.interrupt());
    return nodes;
  });
  return handles.publish(owner, document, result);
}

py::object PyElement::namespace_uri() const {
  const NodeKind kind = node().kind;
  if (kind != NodeKind::Element && kind != NodeKind::Attribute) {
    return py::none();
  }
  // The first call on a document resolves the whole of it.
  const NamespaceTable& namespaces = without_gil(
      document_bytes(*document),
      [this]() -> const NamespaceTable& { return namespace_table(*document); });
  const std::uint32_t index = namespaces.namespace_of(id);
  if (index == kNoNamespace) return py::none();
  return to_str(namespaces.uri(index));
}

py::str PyElement::local_name() const {
  return to_str(local_part(document->name_view(id)));
}

py::list PyElement::children(PyTypeObject* type) const {
  // One walk along the sibling chain, whose records lie a whole subtree
  // apart, so that each costs a cache miss: the ids are gathered first and
  // the list is then sized exactly.
  const Node* nodes = document->nodes;
  NodeId few[16];
  std::vector<NodeId> many;
  std::size_t count = 0;
  for (NodeId c = node().first_child; c != kNoNode; c = nodes[c].next_sibling) {
    if (nodes[c].kind != NodeKind::Element) continue;
    if (count < std::size(few)) {
      few[count] = c;
    } else {
      if (many.empty()) many.assign(few, few + count);
      many.push_back(c);
    }
    ++count;
  }
  const NodeId* ids = many.empty() ? few : many.data();
  return make_handles(type, owner, document, ids, count);
}

py::str PyElement::repr() const {
  std::string out = "<Element '";
  out.append(document->name_view(id));
  out += "'>";
  return to_str(out);
}

}  // namespace morvaxel::binding
