// With pickle protocol 5 the source travels as a PickleBuffer over the
// Document's own bytes, so a pickler with a buffer callback sends it out of
// band without a copy, and an in-band pickle copies it once, into the
// stream. The buffer is exported by a small object that holds the Document,
// so the bytes outlive any view of them. Older protocols copy the source
// into a bytes object.
//
// Unpickling parses the stored text as it is: it is the text the Document
// was parsed from, after any conversion to UTF-8, so it is never converted
// again. Bytes are read in place; any other buffer may be mutable and is
// copied first. A Document is immutable, so copy and deepcopy give the
// Document itself, as they do for str.
#include "binding/pickling.h"

#include <memory>
#include <string>
#include <utility>

#include "binding/xml_text.h"

namespace morvaxel::binding {
namespace {

namespace py = pybind11;

// Exports a Document's source bytes, read-only, as a buffer.
struct SourceBuffer {
  py::object document;
  std::string_view bytes;
};

py::object source_object(const py::object& self, const PyDocument& document,
                         int protocol) {
  const XmlText& text = document.source_text;
  // The bytes object the Document reads in place, when there is one.
  if (text.owner && PyBytes_Check(text.owner.ptr()) &&
      PyBytes_AS_STRING(text.owner.ptr()) == text.view.data() &&
      static_cast<std::size_t>(PyBytes_GET_SIZE(text.owner.ptr())) ==
          text.view.size()) {
    return text.owner;
  }
  if (protocol < 5) return py::bytes(text.view.data(), text.view.size());
  return py::cast(SourceBuffer{self, text.view});
}

std::unique_ptr<PyDocument> restore_document(py::handle source,
                                             const py::dict& options) {
  bool decode_references = false;
  for (auto [key, value] : options) {
    if (py::str(key).cast<std::string>() != "decode_references") {
      throw py::value_error("unknown parse options in a pickled Document");
    }
    decode_references = value.cast<bool>();
  }
  XmlText text;
  if (PyBytes_Check(source.ptr())) {
    text.owner = py::reinterpret_borrow<py::object>(source);
    text.view = {PyBytes_AS_STRING(source.ptr()),
                 static_cast<std::size_t>(PyBytes_GET_SIZE(source.ptr()))};
  } else {
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(source).request();
    text = XmlText::copy_of(static_cast<const char*>(info.ptr),
                            static_cast<std::size_t>(info.size) *
                                static_cast<std::size_t>(info.itemsize));
  }
  // The source travels as the document's own UTF-8 text, whatever encoding
  // it was first read from.
  text.already_utf8 = true;
  return std::make_unique<PyDocument>(std::move(text), decode_references);
}

py::object restore_element(py::object document, std::size_t id) {
  const PyDocument& d = document.cast<const PyDocument&>();
  if (id >= d.doc.node_count) {
    throw py::value_error("a pickled Element names node " + std::to_string(id) +
                          " of a Document with " +
                          std::to_string(d.doc.node_count) + " nodes");
  }
  return make_element(element_type(), document, &d.doc,
                      static_cast<NodeId>(id));
}

}  // namespace

void def_pickling(py::module_& m, py::class_<PyDocument>& document,
                  ElementClass& element) {
  py::class_<SourceBuffer>(
      m, "_SourceBuffer",
      "Read-only bytes of a pickled Document's source, lent without a copy.",
      py::buffer_protocol())
      .def_buffer([](SourceBuffer& b) {
        return py::buffer_info(const_cast<char*>(b.bytes.data()),
                               static_cast<py::ssize_t>(b.bytes.size()),
                               /*readonly=*/true);
      });
  m.def("_restore_document", &restore_document);
  m.def("_restore_element", &restore_element);
  py::object restore_doc = m.attr("_restore_document");
  py::object restore_elem = m.attr("_restore_element");
  py::object pickle_buffer = py::module_::import("pickle").attr("PickleBuffer");

  document
      .def(
          "__reduce_ex__",
          [restore_doc, pickle_buffer](py::object self, int protocol) {
            const PyDocument& d = self.cast<const PyDocument&>();
            py::object source = source_object(self, d, protocol);
            if (protocol >= 5) source = pickle_buffer(source);
            py::dict options;
            if (d.doc.references_decoded) {
              options["decode_references"] = true;
            }
            return py::make_tuple(restore_doc, py::make_tuple(source, options));
          },
          py::arg("protocol"),
          "Pickled as its source text and parse options; protocol 5 "
          "passes the source out of band.")
      // The same Python object comes back: casting a registered instance
      // finds its wrapper.
      .def(
          "__copy__",
          [](const PyDocument& self) -> const PyDocument& { return self; },
          py::return_value_policy::reference,
          "The Document itself: it never changes, so a copy would be equal.")
      .def(
          "__deepcopy__",
          [](const PyDocument& self, py::handle) -> const PyDocument& {
            return self;
          },
          py::arg("memo"), py::return_value_policy::reference,
          "The Document itself: it never changes, so a copy would be equal.");
  element.def(
      "__reduce_ex__",
      [restore_elem](const PyElement& self, int) {
        return py::make_tuple(
            restore_elem,
            py::make_tuple(self.owner, static_cast<std::size_t>(self.id)));
      },
      py::arg("protocol"),
      "Pickled as its Document and node: handles from one pickle share one "
      "re-parsed Document.");
}

}  // namespace morvaxel::binding
