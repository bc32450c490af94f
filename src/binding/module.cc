// The _morvaxel extension module: Document and Element over the native node
// table. An Element holds a reference to its Python Document, so a handle
// stays valid however long it outlives the name it came from; Documents hold
// no references back, so no cycle is formed. Results are decoded from the
// stored bytes straight into Python strings (strict UTF-8).
//
// Handles are made by the thousand (children, query results), so they skip
// pybind11's general cast: each is allocated as an instance of the registered
// Element type and given its value and holder directly, without entering the
// registry of instances that only pointer casts consult. The four hot
// properties of Element are plain `property` objects over C functions,
// sparing each read pybind11's argument dispatch.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/text_codec.h"
#include "binding/xml_text.h"
#include "core/block.h"
#include "core/checker.h"
#include "core/document.h"
#include "core/xml_parser.h"
#include "writer/xml_writer.h"
#include "xpath/engine.h"
#include "xpath/path_parser.h"
#include "xpath/value.h"

namespace py = pybind11;

namespace {

using morvaxel::Document;
using morvaxel::Node;
using morvaxel::NodeId;
using morvaxel::NodeKind;
using morvaxel::binding::XmlText;

// Decodes bytes as strict UTF-8; raises UnicodeDecodeError otherwise.
py::str to_str(std::string_view bytes) {
  PyObject* s = morvaxel::binding::decode_utf8(bytes);
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

// The native part of a Python Document. Created on the heap and never moved,
// so the pointers inside `doc` into `source_text` stay valid.
struct PyDocument {
  explicit PyDocument(XmlText xml)
      : source_text(std::move(xml)),
        doc(morvaxel::parse_document(source_text.view.data(),
                                     source_text.view.size())) {}
  PyDocument(const PyDocument&) = delete;
  PyDocument& operator=(const PyDocument&) = delete;

  XmlText source_text;
  Document doc;
};

// The Python type registered for PyElement.
PyTypeObject* element_type();

// A handle on one node. `owner` is the Python Document, which keeps the node
// table, text buffer and source text alive for as long as the handle lives.
struct PyElement {
  py::object owner;
  const Document* document;
  NodeId id;

  // Handles are made and freed by the hundred thousand, always with the GIL
  // held (by make_element and the type's dealloc), so they come from
  // Python's small-object allocator rather than malloc.
  static void* operator new(std::size_t size) {
    void* p = PyMem_Malloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  static void operator delete(void* p) { PyMem_Free(p); }

  const Node& node() const { return document->nodes[id]; }

  py::str name() const { return to_str(document->name_view(id)); }

  // An attribute handle reads as its value, so handles selected by a query
  // such as //@id can be read at all; every other node as its string-value.
  py::str text() const {
    const Node& n = node();
    if (n.kind == NodeKind::Attribute || n.kind == NodeKind::Text) {
      return to_str(document->value_view(n));
    }
    // Most elements hold no child or a single text child, whose value is
    // then the whole string-value: decode it in place, without a copy.
    if (n.first_child == morvaxel::kNoNode) return to_str({});
    const Node& first = document->nodes[n.first_child];
    if (first.kind == NodeKind::Text &&
        first.next_sibling == morvaxel::kNoNode) {
      return to_str(document->value_view(first));
    }
    std::string out;
    morvaxel::append_string_value(*document, id, out);
    return to_str(out);
  }

  py::dict attrs() const {
    Py_ssize_t count = 0;
    for (NodeId a = node().first_attribute; a != morvaxel::kNoNode;
         a = document->nodes[a].next_sibling) {
      ++count;
    }
    // Sized once: SVG-like elements carry more attributes than a new dict
    // holds before its first resize.
    PyObject* dict = _PyDict_NewPresized(count);
    if (dict == nullptr) throw py::error_already_set();
    py::dict result = py::reinterpret_steal<py::dict>(dict);
    for (NodeId a = node().first_attribute; a != morvaxel::kNoNode;
         a = document->nodes[a].next_sibling) {
      py::str value = to_str(document->value_view(a));
      py::str key = to_str(document->name_view(a));
      if (PyDict_SetItem(result.ptr(), key.ptr(), value.ptr()) != 0) {
        throw py::error_already_set();
      }
    }
    return result;
  }

  py::str attr(std::string_view name) const {
    const NodeId a = morvaxel::find_attribute(*document, id, name);
    return a == morvaxel::kNoNode ? py::str("")
                                  : to_str(document->value_view(a));
  }

  py::str to_xml(bool pretty) const {
    morvaxel::XmlWriteOptions options;
    options.pretty = pretty;
    options.xml_declaration = false;
    std::string out;
    morvaxel::XmlWriter(options).write_node(*document, id, out, /*depth=*/0);
    return to_str(out);
  }

  // The path is compiled as one location path from this node alone: no
  // union, and a leading "/" does not move to the document node.
  py::list xpath(const std::string& query) const;

  py::list children() const { return children(element_type()); }
  // The same, given the registered Element type.
  py::list children(PyTypeObject* type) const;
};

// Set once the type is registered.
PyTypeObject* element_type_cache = nullptr;

PyTypeObject* element_type() { return element_type_cache; }

// A new Element of `type` (the registered Element type) on node `id`,
// owning a PyElement as pybind11's own constructor would: value pointer,
// exclusive holder, owned. It is not entered in pybind11's registry of
// instances, which only casts from a C++ pointer consult and which would cost
// a hash insertion and removal per handle; deallocation skips the removal
// for an instance that was never entered.
//
// The Element type's layout is the simple one (one bound type, a holder of
// one pointer), checked once by element_layout_is_simple(), so the layout
// fields are set directly instead of looking the type up again per handle.
bool element_simple_layout = false;

py::object make_element(PyTypeObject* type, const py::object& owner,
                        const Document* document, NodeId id) {
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) throw py::error_already_set();
  py::object result = py::reinterpret_steal<py::object>(self);
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  if (element_simple_layout) {
    inst->simple_layout = true;  // the rest is zero from tp_alloc
  } else {
    inst->allocate_layout();
  }
  py::detail::value_and_holder v_h = inst->get_value_and_holder();
  auto* value = new PyElement{owner, document, id};
  v_h.value_ptr() = value;
  new (std::addressof(v_h.holder<std::unique_ptr<PyElement>>()))
      std::unique_ptr<PyElement>(value);
  v_h.set_holder_constructed();
  inst->owned = true;
  return result;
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

// pybind11's own dealloc, kept for every case the fast one does not cover.
destructor element_base_dealloc = nullptr;

// Frees a handle made by make_element without pybind11's general teardown,
// which looks the type up again and saves and restores the error state for
// each of them. Anything else (a subclass, a weak reference, a pending
// exception, another layout) goes through pybind11.
void element_dealloc(PyObject* self) {
  auto* inst = reinterpret_cast<py::detail::instance*>(self);
  PyTypeObject* type = Py_TYPE(self);
  if (type != element_type_cache || !inst->simple_layout ||
      !inst->simple_holder_constructed || inst->simple_instance_registered ||
      inst->weakrefs != nullptr || inst->has_patients ||
      PyErr_Occurred() != nullptr) {
    element_base_dealloc(self);
    return;
  }
  using Holder = std::unique_ptr<PyElement>;
  reinterpret_cast<Holder*>(&inst->simple_value_holder[1])->~Holder();
  type->tp_free(self);
  Py_DECREF(type);
}

py::list PyElement::children(PyTypeObject* type) const {
  // One walk along the sibling chain, whose records lie a whole subtree
  // apart, so that each costs a cache miss: the ids are gathered first and
  // the list is then sized exactly.
  const Node* nodes = document->nodes;
  NodeId few[16];
  std::vector<NodeId> many;
  std::size_t count = 0;
  for (NodeId c = node().first_child; c != morvaxel::kNoNode;
       c = nodes[c].next_sibling) {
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
  py::list result(static_cast<Py_ssize_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    PyList_SET_ITEM(
        result.ptr(), static_cast<Py_ssize_t>(i),
        make_element(type, owner, document, ids[i]).release().ptr());
  }
  return result;
}

// One new Element per entry, in order, repeats included.
py::list make_handles(const py::object& owner, const Document* document,
                      const morvaxel::xpath::NodeSet& ids) {
  py::list result(ids.size());
  PyTypeObject* type = ids.empty() ? nullptr : element_type();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    PyList_SET_ITEM(
        result.ptr(), static_cast<Py_ssize_t>(i),
        make_element(type, owner, document, ids[i]).release().ptr());
  }
  return result;
}

// The getter of a hot Element property: a METH_O C function whose `self` is
// the Element type (bound when the property is made) and whose argument is
// the instance, so a read costs one C call.
template <py::object (*Get)(const PyElement&, PyTypeObject*)>
PyObject* element_getter(PyObject* type, PyObject* self) {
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
    return nullptr;
  }
  try {
    return Get(*element, reinterpret_cast<PyTypeObject*>(type)).release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return nullptr;
}

// Getter definitions; CPython keeps pointers to them for the module's life.
py::object get_name(const PyElement& e, PyTypeObject*) { return e.name(); }
py::object get_text(const PyElement& e, PyTypeObject*) { return e.text(); }
py::object get_attrs(const PyElement& e, PyTypeObject*) { return e.attrs(); }
py::object get_children(const PyElement& e, PyTypeObject* type) {
  return e.children(type);
}

PyMethodDef kElementGetters[] = {
    {"name", element_getter<&get_name>, METH_O, nullptr},
    {"text", element_getter<&get_text>, METH_O, nullptr},
    {"attrs", element_getter<&get_attrs>, METH_O, nullptr},
    {"children", element_getter<&get_children>, METH_O, nullptr},
};

py::list PyElement::xpath(const std::string& query) const {
  morvaxel::xpath::LocationPath path =
      morvaxel::xpath::parse_location_path(query);
  morvaxel::xpath::NodeSet context{id};
  return make_handles(owner, document,
                      morvaxel::xpath::evaluate_path(*document, context, path));
}

// The Python object that owns `self`, for handles that must keep it alive.
py::object owner_of(const PyDocument& self) {
  return py::cast(&self, py::return_value_policy::reference);
}

// Relative queries from a Document start at its root element.
morvaxel::xpath::NodeSet query_document(const PyDocument& self,
                                        const std::string& query) {
  morvaxel::xpath::NodeSet context{self.doc.root};
  return morvaxel::xpath::evaluate_query(self.doc, context, query);
}

// Grows the str behind a ByteSink (its context): PyUnicode_Resize reallocates
// the object, which for a large one remaps its pages rather than copying.
void grow_str(morvaxel::ByteSink& sink, std::size_t needed) {
  auto* str = static_cast<PyObject**>(sink.context);
  std::size_t capacity = std::max(needed, sink.capacity * 2);
  if (PyUnicode_Resize(str, static_cast<Py_ssize_t>(capacity)) != 0) {
    throw py::error_already_set();
  }
  sink.data = static_cast<char*>(PyUnicode_DATA(*str));
  sink.capacity = capacity;
  morvaxel::advise_huge_pages(sink.data, capacity);
}

// A document's XML text. Every byte the writer outputs is markup of its own
// (ASCII) or comes from the source, so the source tells what the output can
// hold. When the source is ASCII, the output is written straight into a new
// ASCII str, sized from the writer's hint and trimmed at the end: no second
// buffer and no decoding pass. When it is valid UTF-8 below U+0100, the
// output goes into a new one-byte str the same way and is then narrowed to
// Latin-1 in place. Otherwise it is written to a string and decoded, which
// also raises the decoding error for invalid output.
py::str document_xml(const PyDocument& self, bool pretty) {
  morvaxel::XmlWriteOptions options;
  options.pretty = pretty;
  morvaxel::XmlWriter writer(options);
  const morvaxel::binding::Utf8Summary source =
      morvaxel::binding::summarize_utf8(self.source_text.view);
  if (!source.valid || source.max > 0xFF) {
    return to_str(writer.write_document(self.doc));
  }
  const bool latin1 = source.max >= 0x80;
  std::size_t hint = writer.document_size_hint(self.doc);
  PyObject* str =
      PyUnicode_New(static_cast<Py_ssize_t>(hint), latin1 ? 0xFF : 0x7F);
  if (str == nullptr) throw py::error_already_set();
  morvaxel::advise_huge_pages(PyUnicode_DATA(str), hint);
  morvaxel::ByteSink sink;
  sink.data = static_cast<char*>(PyUnicode_DATA(str));
  sink.capacity = hint;
  sink.grow = &grow_str;
  sink.context = &str;
  try {
    writer.write_document(self.doc, sink);
  } catch (...) {
    Py_DECREF(str);
    throw;
  }
  std::size_t length = sink.size;
  if (latin1) {
    bool any_high = false;
    length = morvaxel::binding::utf8_to_latin1_in_place(sink.data, sink.size,
                                                        any_high);
    if (!any_high) {
      // The characters above ASCII were all outside the part written; a str
      // must have the narrowest kind that holds it.
      PyObject* ascii = PyUnicode_FromKindAndData(
          PyUnicode_1BYTE_KIND, sink.data, static_cast<Py_ssize_t>(length));
      Py_DECREF(str);
      if (ascii == nullptr) throw py::error_already_set();
      return py::reinterpret_steal<py::str>(ascii);
    }
  }
  if (PyUnicode_Resize(&str, static_cast<Py_ssize_t>(length)) != 0) {
    Py_DECREF(str);
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::str>(str);
}

// Reads a whole file as raw bytes. A path that cannot be opened, or that
// opens but cannot be read (a directory, an I/O error), is an error rather
// than an empty document. A regular file is read straight into a block of
// its size (huge pages for a large one, and no zero-filling first).
XmlText read_file(const std::string& path) {
  // The message names the path as the caller passed it; bytes that are not
  // UTF-8 show as \x escapes, so the error stays a RuntimeError rather than
  // turning into a UnicodeDecodeError while it is being raised.
  auto fail = [&path]() -> py::error_already_set {
    std::string message = "Cannot open file: " + path;
    PyObject* text = PyUnicode_DecodeUTF8(
        message.data(), static_cast<Py_ssize_t>(message.size()),
        "backslashreplace");
    if (text != nullptr) {
      PyErr_SetObject(PyExc_RuntimeError, text);
      Py_DECREF(text);
    }
    return py::error_already_set();
  };
  if (path.find('\0') != std::string::npos) throw fail();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) throw fail();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, &std::fclose);
  std::size_t got = 0;
  morvaxel::binding::Block block;
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    std::size_t size = static_cast<std::size_t>(st.st_size);
    block.reset(static_cast<char*>(morvaxel::allocate_block(size)));
    if (!block) throw std::bad_alloc();
    got = std::fread(block.get(), 1, size, f);
  }
  // Whatever is left (a file that grew, or one whose size is not known).
  std::string rest;
  char chunk[65536];
  while (std::size_t more = std::fread(chunk, 1, sizeof chunk, f)) {
    rest.append(chunk, more);
  }
  if (std::ferror(f)) throw fail();
  if (rest.empty() && block) return XmlText(std::move(block), got);
  return XmlText(std::string(block.get(), got) + rest);
}

}  // namespace

PYBIND11_MODULE(_morvaxel, m) {
  m.doc() = "Morvaxel: High-performance XML parser for Python";

  py::class_<PyDocument> document(m, "Document");
  py::class_<PyElement> element(m, "Element");

  document.def(py::init<XmlText>(), py::arg("xml"))
      .def_property_readonly(
          "element_count",
          [](const PyDocument& self) { return self.doc.element_count(); })
      .def_property_readonly(
          "root",
          [](py::object self) {
            const Document& doc = self.cast<const PyDocument&>().doc;
            return make_element(element_type(), self, &doc, doc.root);
          })
      .def("xpath",
           [](const PyDocument& self, const std::string& query) {
             return make_handles(owner_of(self), &self.doc,
                                 query_document(self, query));
           })
      .def("xpath_string",
           [](const PyDocument& self, const std::string& query) {
             morvaxel::xpath::NodeSet result = query_document(self, query);
             if (result.empty()) return py::str("");
             return to_str(morvaxel::xpath::node_string(self.doc, result[0]));
           })
      .def("to_xml", &document_xml, py::arg("pretty") = true);

  auto* type = reinterpret_cast<PyTypeObject*>(element.ptr());
  element_type_cache = type;
  element_simple_layout = element_layout_is_simple(type);
  element_base_dealloc = type->tp_dealloc;
  if (element_simple_layout && !PyType_HasFeature(type, Py_TPFLAGS_HAVE_GC)) {
    type->tp_dealloc = element_dealloc;
  }

  py::object property = py::module_::import("builtins").attr("property");
  for (PyMethodDef& getter : kElementGetters) {
    PyObject* fget = PyCFunction_New(&getter, element.ptr());
    if (fget == nullptr) throw py::error_already_set();
    element.attr(getter.ml_name) =
        property(py::reinterpret_steal<py::object>(fget));
  }
  element.def("attr", &PyElement::attr)
      .def("xpath", &PyElement::xpath)
      .def("to_xml", &PyElement::to_xml, py::arg("pretty") = true)
      .def("__repr__", [](const PyElement& self) {
        std::string out = "<Element '";
        out.append(self.document->name_view(self.id));
        out += "'>";
        return to_str(out);
      });

  m.def(
      "parse",
      [](XmlText xml) { return std::make_unique<PyDocument>(std::move(xml)); },
      py::arg("xml"), "Parse an XML string into a Document.");
  m.def(
      "parse_file",
      [](const std::string& path) {
        return std::make_unique<PyDocument>(read_file(path));
      },
      py::arg("path"), "Parse an XML file into a Document.");
  m.def(
      "validate",
      [](XmlText xml) { return morvaxel::check_well_formed(xml.view); },
      py::arg("xml"), "Check well-formedness of an XML string.");
}
