// Every byte the writer outputs is markup of its own (ASCII) or comes from
// the source or the text buffer of decoded values, so those two tell what
// the output can hold. When the source
// is ASCII, a document is written straight into a new ASCII str, sized from
// the writer's hint and trimmed at the end: no second buffer and no decoding
// pass. When it is valid UTF-8 below U+0100, the output goes into a new
// one-byte str the same way and is then narrowed to Latin-1 in place.
// Otherwise it is written to a string and decoded, which also raises the
// decoding error for invalid output.
#include "binding/str_writer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "binding/signal_check.h"
#include "binding/text_codec.h"
#include "binding/without_gil.h"
#include "core/block.h"
#include "core/derived_tables.h"
#include "core/utf8.h"
#include "writer/xml_writer.h"

namespace morvaxel::binding {
namespace {

namespace py = pybind11;

// Outputs up to this size are copied into an exact-size str rather than
// trimmed in place (see document_to_str).
constexpr std::size_t kReusedOutputBytes = std::size_t{32} << 20;

// Grows the str behind a ByteSink (its context): PyUnicode_Resize reallocates
// the object, which for a large one remaps its pages rather than copying.
// The writer may run without the interpreter lock; the resize takes it.
void grow_str(ByteSink& sink, std::size_t needed) {
  py::gil_scoped_acquire gil;
  auto* str = static_cast<PyObject**>(sink.context);
  std::size_t capacity = std::max(needed, sink.capacity * 2);
  if (PyUnicode_Resize(str, static_cast<Py_ssize_t>(capacity)) != 0) {
    throw py::error_already_set();
  }
  sink.data = static_cast<char*>(PyUnicode_DATA(*str));
  sink.capacity = capacity;
  advise_huge_pages(sink.data, capacity);
}

// About what writing node `id` and its subtree reads: its nodes, counted
// in document order up to its next sibling (or, for a last child, to its
// last descendant), at a typical size in the source.
std::size_t subtree_bytes(const Document& doc, NodeId id) {
  constexpr std::size_t kNodeBytes = 64;
  if (id == kNoNode || id >= doc.node_count) return 0;
  NodeId end = doc.nodes[id].next_sibling;
  if (end == kNoNode) {
    NodeId last = id;
    for (NodeId c = doc.nodes[last].first_child; c != kNoNode;
         c = doc.nodes[last].first_child) {
      while (doc.nodes[c].next_sibling != kNoNode)
        c = doc.nodes[c].next_sibling;
      last = c;
    }
    end = last + 1;
  }
  return (end - id) * kNodeBytes;
}

}  // namespace

py::str document_to_str(const Document& doc, std::string_view source_text,
                        bool pretty) {
  SignalCheck signals;
  XmlWriteOptions options;
  options.pretty = pretty;
  options.interrupt = signals.interrupt();
  XmlWriter writer(options);
  const std::size_t work = document_bytes(doc);
  // The scan is the same for every write of this document: it is made once
  // and kept with the document when `source_text` is the document's own.
  const Utf8Scan source = without_gil(work, [source_text, &doc] {
    if (source_text.data() == doc.source &&
        source_text.size() == doc.source_size) {
      return character_scan(doc);
    }
    Utf8Scan scan = scan_utf8(source_text);
    if (!doc.text.empty()) {
      // Decoded values hold characters that references named, which the
      // source does not show.
      const Utf8Scan decoded = scan_utf8({doc.text.data(), doc.text.size()});
      scan.valid = scan.valid && decoded.valid;
      scan.max = std::max(scan.max, decoded.max);
    }
    return scan;
  });
  if (!source.valid || source.max > 0xFF) {
    return to_str(
        without_gil(work, [&] { return writer.write_document(doc); }));
  }
  const bool latin1 = source.max >= 0x80;
  std::size_t hint = writer.document_size_hint(doc);
  PyObject* str =
      PyUnicode_New(static_cast<Py_ssize_t>(hint), latin1 ? 0xFF : 0x7F);
  if (str == nullptr) throw py::error_already_set();
  advise_huge_pages(PyUnicode_DATA(str), hint);
  ByteSink sink;
  sink.data = static_cast<char*>(PyUnicode_DATA(str));
  sink.capacity = hint;
  sink.grow = &grow_str;
  sink.context = &str;
  // Nothing but this function holds the new str yet, so its characters can
  // be written without the lock.
  std::size_t length = 0;
  bool any_high = false;
  try {
    length = without_gil(work, [&] {
      writer.write_document(doc, sink);
      return latin1 ? utf8_to_latin1_in_place(sink.data, sink.size, any_high)
                    : sink.size;
    });
  } catch (...) {
    Py_DECREF(str);
    throw;
  }
  // A str shrunk in place is freed at its small size, and glibc (whose
  // threshold for fresh mappings rises to the largest mapped chunk freed, up
  // to 32 MiB) then maps the next call's larger request afresh, one page
  // fault per 4 KiB written. Copying the text into a str of its own size
  // frees the big one whole, so the next call reuses memory already faulted
  // in; the copy costs far less than the faults. Bigger outputs are mapped
  // afresh either way and are trimmed in place.
  const bool narrower = latin1 && !any_high;
  if (narrower ||
      (sink.capacity <= kReusedOutputBytes && length < sink.capacity)) {
    // A narrower str is needed too when the characters above ASCII were all
    // outside the part written: a str has the narrowest kind that holds it.
    PyObject* exact = PyUnicode_New(static_cast<Py_ssize_t>(length),
                                    latin1 && any_high ? 0xFF : 0x7F);
    if (exact != nullptr) {
      std::memcpy(PyUnicode_DATA(exact), sink.data, length);
    }
    Py_DECREF(str);
    if (exact == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(exact);
  }
  if (PyUnicode_Resize(&str, static_cast<Py_ssize_t>(length)) != 0) {
    Py_DECREF(str);
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::str>(str);
}

py::str node_to_str(const Document& doc, NodeId id, bool pretty) {
  SignalCheck signals;
  XmlWriteOptions options;
  options.pretty = pretty;
  options.xml_declaration = false;
  options.interrupt = signals.interrupt();
  return to_str(without_gil(subtree_bytes(doc, id), [&] {
    std::string out;
    XmlWriter(options).write_node(doc, id, out, /*depth=*/0);
    return out;
  }));
}

}  // namespace morvaxel::binding
