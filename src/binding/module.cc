// The _morvaxel extension module: the table of its API. Document owns the
// source text and its node table; Element is a handle on one node of it.
// Results are decoded from the stored bytes straight into Python strings
// (strict UTF-8). How each part works lives beside it: element_handle
// (handles), document_handle, file_reader, str_writer, table (columns for
// data frames), text_codec, input_encoding and xml_text (text in and out).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "binding/chunked_table.h"
#include "binding/compiled_xpath.h"
#include "binding/document_handle.h"
#include "binding/element_handle.h"
#include "binding/element_navigation.h"
#include "binding/expression_value.h"
#include "binding/file_reader.h"
#include "binding/input_encoding.h"
#include "binding/pickling.h"
#include "binding/query_options.h"
#include "binding/signal_check.h"
#include "binding/str_writer.h"
#include "binding/table.h"
#include "binding/text_codec.h"
#include "binding/typed_table.h"
#include "binding/without_gil.h"
#include "binding/xml_text.h"
#include "core/block.h"
#include "core/checker.h"
#include "xpath/engine.h"
#include "xpath/value.h"

namespace py = pybind11;

namespace {

using morvaxel::binding::PyDocument;
using morvaxel::binding::PyElement;
using morvaxel::binding::XmlText;

// These adapters give the getters one shape, a handle and a type object, so that each can be a
// template argument of def_fast_property. Name, text and attrs have no use for the type and leave
// the parameter unnamed.
py::object element_name(const PyElement& e, PyTypeObject*) { return e.name(); }
py::object element_text(const PyElement& e, PyTypeObject*) { return e.text(); }
py::object element_attrs(const PyElement& e, PyTypeObject*) {
  return e.attrs();
}
// The adapter that does use its type argument: children() gets it for the handles it returns. A
// getter that makes no handles can ignore it, as the three above do.
py::object element_children(const PyElement& e, PyTypeObject* type) {
  return e.children(type);
}

}  // namespace

// The body runs once, at import, and an exception that leaves it makes the import fail. Both main
// classes are registered before any method is defined, because pybind11 writes each signature into
// the help text at definition time and can name a bound type there only if it is already
// registered.
PYBIND11_MODULE(_morvaxel, m) {
  using morvaxel::binding::def_fast_property;
  using morvaxel::binding::query_options;
  using morvaxel::binding::to_str;

  m.doc() = "Morvaxel: High-performance XML parser for Python";

  // Kept in a variable, as element is below, because def_pickling adds more methods to both
  // classes further down.
  py::class_<PyDocument> document(
      m, "Document",
      "A parsed XML document: read-only, held in native memory.\n\n"
      "Parsing never fails: malformed XML is recovered by fixed rules. Use\n"
      "validate() to learn about problems in the text.");
  morvaxel::binding::ElementClass element(
      m, "Element",
      "A handle on one node of a Document; it keeps the Document alive.\n\n"
      "Handles come from Document.root, Element.children and the xpath\n"
      "methods; they cannot be created directly, and two handles on one node\n"
      "are different objects.");

  // Everything after kw_only must be named: Document(text, decode_references=True) works, while
  // Document(text, True) raises TypeError.
  document
      .def(py::init<XmlText, bool>(), py::arg("xml"), py::kw_only(),
           py::arg("decode_references") = false,
           "Parse `xml` (str, bytes or bytearray; bytes in any encoding their "
           "mark or declaration names).")
      .def_property_readonly(
          "element_count",
          [](const PyDocument& self) { return self.doc.element_count(); },
          "The number of elements anywhere in the document.")
      .def_property_readonly(
          "root",
          [](py::object self) {
            // The getter takes self as a Python object, not as a PyDocument reference, because the
            // new handle needs that object as its owner. The cast only borrows the C++ value
            // inside it, so doc points into the Document and is valid for as long as the owner is
            // held.
            const morvaxel::Document& doc = self.cast<const PyDocument&>().doc;
            // The root is passed on without a test, so a document with no element gives a handle,
            // not None. Each read makes a new handle, hence doc.root is doc.root is False.
            return morvaxel::binding::make_element(
                morvaxel::binding::element_type(), self, &doc, doc.root);
          },
          "The first top-level element (an empty handle when there is none).")
      .def(
          "xpath",
          [](const PyDocument& self, const std::string& query,
             const py::object& namespaces, bool strict) {
            // The options are built from the Python arguments first, so an exception raised there
            // comes before any node is visited. The query arrives as std::string: pybind11 encodes
            // a str to UTF-8 and also takes bytes as they are, and a str with a lone surrogate
            // cannot be encoded and is refused with TypeError.
            return self.select(query, query_options(namespaces, strict));
          },
          py::arg("query"), py::pos_only(), py::kw_only(),
          py::arg("namespaces") = py::none(), py::arg("strict") = false,
          "The nodes the query selects; relative queries start at the root "
          "element.\n\n`namespaces` maps prefixes to URIs for prefixed names "
          "in the query;\n`strict` raises ValueError for a query that cannot "
          "be read whole.")
      .def(
          "xpath_string",
          [](const PyDocument& self, const std::string& query,
             const py::object& namespaces, bool strict) {
            // An empty answer is ambiguous: a query that selects nothing and one whose first node
            // has no text both give ''. A caller that must tell them apart needs xpath, where the
            // first case is an empty result.
            return to_str(
                self.query_string(query, query_options(namespaces, strict)));
          },
          py::arg("query"), py::pos_only(), py::kw_only(),
          py::arg("namespaces") = py::none(), py::arg("strict") = false,
          "The text of the first node the query selects, or ''.")
      .def(
          "evaluate",
          [](const PyDocument& self, const std::string& expr,
             const py::object& namespaces, bool strict) {
            // owner() supplies the Python Document, which any Elements in a node-set result have
            // to keep alive. The context node is the root element, so for <r><a/><a/></r> the
            // expression count(a) gives 2.0.
            return morvaxel::binding::evaluate_expression(
                self.owner(), self.doc, self.doc.root, expr,
                query_options(namespaces, strict));
          },
          py::arg("expr"), py::pos_only(), py::kw_only(),
          py::arg("namespaces") = py::none(), py::arg("strict") = false,
          "The value of an expression from the root element: float, str, "
          "bool, or a list of Elements for a node-set.")
      .def(
          "to_xml",
          [](const PyDocument& self, bool pretty) {
            return morvaxel::binding::document_to_str(
                self.doc, self.source_text.view, pretty);
          },
          py::arg("pretty") = true,
          "The XML declaration and the root element as XML text.")
      .def(
          "table",
          [](const PyDocument& self, const std::string& rows,
             const py::object& columns, bool attrs_only, bool elems_only) {
            // A document whose caller keeps nothing of it keeps nothing of
            // its tables either: their long row lists go back to the system.
            std::optional<morvaxel::BlocksToSystem> to_system;
            // The optional makes the guard conditional: it is constructed only if _free_to_system
            // was called on this document before. Declared outside the if, it lives until the
            // lambda returns, so it covers all the work of building the table, the return value
            // included.
            if (self.blocks_to_system) to_system.emplace();
            return morvaxel::binding::document_table(self.doc, rows, columns,
                                                     attrs_only, elems_only);
          },
          py::arg("rows") = "./*", py::arg("columns") = py::none(),
          py::kw_only(), py::arg("attrs_only") = false,
          py::arg("elems_only") = false,
          "Columns of strings (None where missing) for the rows `rows` "
          "selects.\n\n"
          "`columns` maps each name to a query relative to the row, read as "
          "the string of its first node. Without it, the columns are the "
          "rows' attributes and child elements' text, in the order first "
          "seen.")
      .def(
          "table_buffers",
          [](const PyDocument& self, const std::string& rows,
             const py::object& columns, bool attrs_only, bool elems_only,
             const py::object& as_lists) {
            std::optional<morvaxel::BlocksToSystem> to_system;  // as `table`
            if (self.blocks_to_system) to_system.emplace();
            // The default for as_lists is one empty tuple made at import and shared by all calls,
            // which works because a tuple cannot be changed.
            return morvaxel::binding::document_table_buffers(
                self.doc, rows, columns, attrs_only, elems_only, as_lists);
          },
          py::arg("rows") = "./*", py::arg("columns") = py::none(),
          py::kw_only(), py::arg("attrs_only") = false,
          py::arg("elems_only") = false, py::arg("as_lists") = py::tuple(),
          "The columns of `table`, typed natively and given as flat "
          "buffers.\n\n"
          "Each is ('int64', values), ('float64', values, missing, "
          "integral), ('text', offsets, data, validity, nulls) for an Arrow "
          "large_string, or a list of str for columns named in `as_lists` "
          "and columns left to the caller to type.")
      .def(
          "_free_to_system",
          [](PyDocument& self) { self.blocks_to_system = true; },
          "When this document is freed, its large blocks go back to the "
          "system rather than onto the free list kept for the next parse: "
          "for a caller that keeps nothing of it.");

  // Runs while the type exists but has no properties yet; the fast properties, the methods and the
  // nb_bool slot are added to it afterwards.
  morvaxel::binding::init_element_type(element);
  // A snapshot taken at import, after the type has been set up: the attribute holds the value
  // fast_handles() gave then and does not follow later changes.
  m.attr("_fast_handles") = morvaxel::binding::fast_handles();
  // The getter is a template argument, not a stored callable, so every property gets its own
  // instantiation with its target fixed at compile time.
  def_fast_property<&element_name>(
      element, "name",
      "The tag name as written, prefix included ('' for a text node).");
  def_fast_property<&element_text>(
      element, "text",
      "All text below the node in document order; an attribute's value.");
  def_fast_property<&element_attrs>(
      element, "attrs",
      "The attributes in source order ('' for one written without a value).");
  def_fast_property<&element_children>(
      element, "children",
      "The element children in document order (text is skipped).");
  // This getter and the one for sourceline are passed directly, without an adapter from the top of
  // the file.
  def_fast_property<&morvaxel::binding::element_parent>(
      element, "parent",
      "The parent element; the document node's handle for a top-level "
      "element, None for the document node.");
  def_fast_property<&morvaxel::binding::element_sourceline>(
      element, "sourceline",
      "The 1-based line of the node's start in the text given to the "
      "parser, or None.");
  // attr and get differ for a missing attribute. On <a x=""/>, attr('x') and attr('y') both give
  // '', while get('y') gives None, so only get can show that y is absent.
  element
      .def("attr", &PyElement::attr, py::arg("name"), py::pos_only(),
           "The value of the first attribute called `name`, or '' if none.")
      .def(
          "xpath",
          [](const PyElement& self, const std::string& query,
             const py::object& namespaces, bool strict) {
            // The start node is this handle's own, not the root. In <r><a><b/></a></r> the query b
            // selects the element from the handle on a, but nothing from Document.xpath, which
            // starts at r.
            return self.xpath(query, query_options(namespaces, strict));
          },
          py::arg("query"), py::pos_only(), py::kw_only(),
          py::arg("namespaces") = py::none(), py::arg("strict") = false,
          "The nodes one location path selects, starting at this node.")
      .def_property_readonly(
          "namespace", &PyElement::namespace_uri,
          "The namespace URI of the name, from the xmlns declarations in "
          "scope, or None.")
      .def_property_readonly("local_name", &PyElement::local_name,
                             "The name without its prefix.")
      .def("to_xml", &PyElement::to_xml, py::arg("pretty") = true,
           "The node and its subtree as XML text, without a declaration.")
      .def("__repr__", &PyElement::repr, "<Element 'NAME'>")
      .def(
          "evaluate",
          [](const PyElement& self, const std::string& expr,
             const py::object& namespaces, bool strict) {
            // The same evaluator as Document.evaluate, with this node as the context. The handle's
            // own owner is passed on, so Elements in the result keep the Document alive even after
            // this handle is gone.
            return morvaxel::binding::evaluate_expression(
                self.owner, *self.document, self.id, expr,
                query_options(namespaces, strict));
          },
          py::arg("expr"), py::pos_only(), py::kw_only(),
          py::arg("namespaces") = py::none(), py::arg("strict") = false,
          "The value of an expression from this node: float, str, bool, or "
          "a list of Elements for a node-set.")
      .def("__len__", &morvaxel::binding::element_len,
           "The number of element children.")
      .def(
          "__bool__", [](const PyElement&) { return true; },
          "Always True, whatever the number of children.")
      .def("__iter__", &morvaxel::binding::element_iter_children,
           "The element children in document order.")
      .def("__getitem__", &morvaxel::binding::element_item, py::arg("index"),
           "The child element at `index`, or a list of them for a slice.")
      .def("get", &morvaxel::binding::element_get, py::arg("name"),
           py::arg("default") = py::none(),
           "The value of the first attribute called `name`, or `default` "
           "when there is none.")
      .def("iter", &morvaxel::binding::element_iter_descendants,
           py::arg("name") = py::none(),
           "This element and its descendant elements in document order, "
           "those called `name` only unless it is None or '*'.")
      .def("itertext", &morvaxel::binding::element_itertext,
           "The text runs (text and CDATA) in and below the node, in "
           "document order.");

  // Truth is asked of handles in tight loops (`if element:`): the slot
  // answers without pybind11's dispatch; __bool__ stays for help().
  reinterpret_cast<PyTypeObject*>(element.ptr())->tp_as_number->nb_bool =
      [](PyObject*) { return 1; };

  // Needs the module as well as both classes, since it also registers the restore functions there.
  // A pickle refers to those functions by name, so renaming them or the module would leave
  // existing pickles unreadable.
  morvaxel::binding::def_pickling(m, document, element);

  // No holder type is named, so pybind11 uses std::unique_ptr, which is what the factory below
  // returns: the new Python object becomes the sole owner of the compiled query.
  py::class_<morvaxel::binding::PyXPath>(
      m, "XPath",
      "A query compiled once, to apply to any number of documents and "
      "elements.\n\nRaises ValueError when the query nests too deeply, names "
      "a prefix that\n`namespaces` lacks, or (with `strict`) cannot be read "
      "whole.")
      .def(
          py::init([](py::str path, const py::object& namespaces, bool strict) {
            // The path is taken as py::str, not std::string, so XPath(b'a') raises TypeError
            // although Document.xpath accepts bytes.
            return std::make_unique<morvaxel::binding::PyXPath>(
                std::move(path), query_options(namespaces, strict));
          }),
          py::arg("path"), py::kw_only(), py::arg("namespaces") = py::none(),
          py::arg("strict") = false,
          "Compile `path` once; `namespaces` and `strict` mean what they mean "
          "for Document.xpath.")
      .def("__call__", &morvaxel::binding::PyXPath::select, py::arg("target"),
           py::pos_only(),
           "What target.xpath(path) gives: the nodes the query selects.")
      .def("string", &morvaxel::binding::PyXPath::string, py::arg("target"),
           py::pos_only(),
           "The text of the first node the query selects from target, or ''.")
      .def_property_readonly("path", &morvaxel::binding::PyXPath::path,
                             "The query text as given.")
      .def("__repr__", &morvaxel::binding::PyXPath::repr, "XPath('PATH')");

  m.def(
      "parse",
      [](XmlText xml, bool decode_references) {
        // Moving the XmlText hands over whatever holds its bytes, an owner object or a block,
        // together with the view into them, so the source is not copied at this step. The returned
        // unique_ptr passes the Document to Python.
        return std::make_unique<PyDocument>(std::move(xml), decode_references);
      },
      py::arg("xml"), py::kw_only(), py::arg("decode_references") = false,
      "Parse an XML string into a Document.");
  // Separate from parse because a str given there is always XML: parse('a.xml') reads those five
  // characters as a malformed document and opens no file.
  m.def(
      "parse_file",
      [](const morvaxel::binding::FilePath& path, bool decode_references) {
        // The file is read before the constructor starts, so a failed read raises without a
        // Document having been made.
        return std::make_unique<PyDocument>(
            morvaxel::binding::read_file(path.bytes), decode_references);
      },
      py::arg("path"), py::kw_only(), py::arg("decode_references") = false,
      "Parse an XML file into a Document.");
  // None is an ordinary answer here, not an error, and the caller must test for it before using
  // the columns. The default run is 1 << 20, or 1048576 bytes, so root content of 10 MiB is parsed
  // in at most ten runs. A negative run_bytes does not fit std::size_t and raises TypeError.
  m.def(
      "_table_buffers_from_file",
      [](const morvaxel::binding::FilePath& path, bool decode_references,
         bool attrs_only, bool elems_only, const py::object& as_lists,
         std::size_t run_bytes) {
        return morvaxel::binding::chunked_table_buffers(
            morvaxel::binding::read_file(path.bytes), decode_references,
            attrs_only, elems_only, as_lists, run_bytes);
      },
      py::arg("path"), py::kw_only(), py::arg("decode_references") = false,
      py::arg("attrs_only") = false, py::arg("elems_only") = false,
      py::arg("as_lists") = py::tuple(), py::arg("run_bytes") = 1 << 20,
      "Document.table_buffers of the file's default rows and columns, "
      "without the whole document's node table.\n\n"
      "The root's content is parsed a run of at least `run_bytes` bytes at "
      "a time. None when the file is not well-formed or its root has no "
      "content: parse it whole instead.");
  // Shows the effect of _free_to_system: the large blocks of a document marked that way are not
  // added to this figure when it is freed.
  m.def(
      "_cached_block_bytes", [] { return morvaxel::cached_block_bytes(); },
      "Bytes of blocks held on the free list for parses to come.");
  m.def(
      "validate",
      [](XmlText xml) {
        // Conversion comes first and with the interpreter lock held, because it may call CPython's
        // codecs. Input that starts with a UTF-8 mark is checked without those three bytes, and
        // bytes that do not decode reach the checker unchanged. The local text keeps the bytes
        // behind the view alive until the check returns.
        XmlText text = morvaxel::binding::to_utf8(std::move(xml));
        // Constructed while the lock is still held and declared outside the lambda, so it outlives
        // the check that uses its interrupt().
        morvaxel::binding::SignalCheck signals;
        // The lambda may run without the interpreter lock, so it must not touch Python objects: it
        // uses only the view and the interrupt. Capturing by reference works because the call
        // finishes before these locals are destroyed.
        return morvaxel::binding::without_gil(text.view.size(), [&] {
          return morvaxel::check_well_formed(text.view, signals.interrupt());
        });
      },
      py::arg("xml"), "Check well-formedness of an XML string.");
}
