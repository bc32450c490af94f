// A text without a top-level "|" compiles to the same single path in both
// forms, so the Element form then reads the Document form's one branch and
// the text is compiled once. Only a union text is compiled a second time as
// one location path, which is where the two forms differ (the Element form
// ends at the first "|" and trims nothing).
#include "binding/compiled_xpath.h"

#include <stdexcept>
#include <utility>

#include "binding/document_handle.h"
#include "binding/element_handle.h"
#include "binding/signal_check.h"
#include "binding/text_codec.h"
#include "binding/without_gil.h"
#include "xpath/compiler.h"
#include "xpath/value.h"

namespace py = pybind11;

namespace morvaxel::binding {

// The str is moved into path_object_ first and path_ is then built from that member, so
// path_object_ must stay declared before path_.
PyXPath::PyXPath(py::str path, const xpath::CompileOptions& options)
    : path_object_(std::move(path)), path_(std::string(path_object_)) {
  try {
    query_ = xpath::compile_query(path_, /*depth=*/0, options);
  } catch (const std::invalid_argument& e) {
    // Kept rather than thrown, since the Element form may still compile; query_ stays empty to
    // mark the failure.
    error_ = e.what();
  }
  // For "a/b" the flag is set and element_path_ stays empty; for "a|b", or when the first compile
  // failed, control goes on to the second compile.
  if (query_ && !query_->is_union) {
    element_form_is_branch_ = true;
    return;
  }
  try {
    element_path_ = xpath::compile_location_path(path_, /*depth=*/0, options);
  } catch (const std::invalid_argument& e) {
    // If the Document form failed too, the constructor throws and no object exists. Otherwise
    // error_ was still empty, so in a finished object it belongs to the single form that is
    // absent.
    error_ = e.what();
    if (!query_) throw;
  }
}

// Fills document and owner while the interpreter lock is held, because taking a reference to owner
// changes a Python count; the evaluation and lay_out then run inside without_gil.
xpath::NodeSet PyXPath::run(const py::handle& target, const Document*& document,
                            py::object& owner, PendingHandles* handles) const {
  if (py::isinstance<PyDocument>(target)) {
    if (!query_) throw std::invalid_argument(error_);
    const PyDocument& d = target.cast<const PyDocument&>();
    document = &d.doc;
    owner = py::reinterpret_borrow<py::object>(target);
    const NodeId context[1] = {d.doc.root};
    SignalCheck signals;
    return without_gil(document_bytes(d.doc), [&] {
      xpath::QueryContext run(d.doc);
      run.set_interrupt(signals.interrupt());
      xpath::NodeSet nodes = xpath::evaluate_compiled(run, context, *query_);
      if (handles != nullptr) {
        handles->lay_out(owner, document, nodes, signals.interrupt());
      }
      return nodes;
    });
  }
  if (py::isinstance<PyElement>(target)) {
    // Points into this object's own members, which no const method changes, so the plan stays
    // valid while the lock is released.
    const xpath::LocationPath* path = element_form_is_branch_
                                          ? &query_->branches.front()
                                      : element_path_ ? &*element_path_
                                                      : nullptr;
    // Reached only when query_ is a union whose text failed as one location path, so error_ holds
    // that second failure.
    if (path == nullptr) throw std::invalid_argument(error_);
    const PyElement& e = target.cast<const PyElement&>();
    document = e.document;
    // The results share the element's owner, not the element itself, so they can outlive target.
    owner = e.owner;
    const xpath::NodeSet context{e.id};
    SignalCheck signals;
    return without_gil(document_bytes(*e.document), [&] {
      xpath::QueryContext run(*e.document);
      run.set_interrupt(signals.interrupt());
      xpath::NodeSet nodes = xpath::evaluate_path(run, context, *path);
      if (handles != nullptr) {
        handles->lay_out(owner, document, nodes, signals.interrupt());
      }
      return nodes;
    });
  }
  throw py::type_error("XPath applies to a Document or an Element, not '" +
                       std::string(Py_TYPE(target.ptr())->tp_name) + "'");
}

// publish must get the same owner, document and nodes that run passed to lay_out; if lay_out
// prepared nothing, publish makes the handles itself.
py::list PyXPath::select(const py::handle& target) const {
  const Document* document = nullptr;
  py::object owner;
  PendingHandles handles;
  const xpath::NodeSet nodes = run(target, document, owner, &handles);
  return handles.publish(owner, document, nodes);
}

// Passes no PendingHandles, so no Element is made; the local owner keeps the document alive until
// its text is read.
py::str PyXPath::string(const py::handle& target) const {
  const Document* document = nullptr;
  py::object owner;
  const xpath::NodeSet nodes = run(target, document, owner);
  if (nodes.empty()) return py::str("");
  return to_str(xpath::node_string(*document, nodes.front()));
}

py::str PyXPath::repr() const {
  return py::str("XPath({})").format(py::repr(path_object_));
}

}  // namespace morvaxel::binding
