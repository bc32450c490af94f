// XPath: a query compiled once and applied to any number of Documents and
// Elements. It is a thin holder of the engine's immutable plan, in both
// forms a query text runs in: from a Document (unions split, absolute paths
// start at the document node) and from an Element (one location path from
// that node alone). Each call gives exactly what Document.xpath or
// Element.xpath gives for the same text.
#ifndef MORVAXEL_BINDING_COMPILED_XPATH_H_
#define MORVAXEL_BINDING_COMPILED_XPATH_H_

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "binding/initialised.h"
#include "core/document.h"
#include "xpath/compiler.h"
#include "xpath/engine.h"

namespace morvaxel::binding {

class PendingHandles;

class PyXPath {
 public:
  // Compiles both forms of `path` with `options`. Throws
  // std::invalid_argument (ValueError) when neither form compiles; when only
  // one does, the other's error is raised by a call that needs it.
  PyXPath(pybind11::str path, const xpath::CompileOptions& options);
  PyXPath(const PyXPath&) = delete;
  PyXPath& operator=(const PyXPath&) = delete;

  // The nodes selected from `target`, a Document or an Element, as new
  // Element handles. TypeError for any other target.
  pybind11::list select(const pybind11::handle& target) const;
  // The text of the first node selected from `target`, or "".
  pybind11::str string(const pybind11::handle& target) const;

  // The text as given.
  const pybind11::str& path() const { return path_object_; }
  // "XPath('PATH')", the path as Python's repr writes it.
  pybind11::str repr() const;

 private:
  // The nodes `target` selects, with the document they belong to and the
  // Python object that owns it; their handles are laid out in `handles`
  // (when given) before the lock is taken back.
  xpath::NodeSet run(const pybind11::handle& target, const Document*& document,
                     pybind11::object& owner,
                     PendingHandles* handles = nullptr) const;

  pybind11::str path_object_;
  std::string path_;  // its UTF-8 bytes, as the engine reads them
  // The Document form; empty when it nests too deeply.
  std::optional<xpath::CompiledQuery> query_;
  // The Element form when it differs from the Document form's one branch
  // (the text has a top-level "|"); empty otherwise or when too deep.
  std::optional<xpath::LocationPath> element_path_;
  bool element_form_is_branch_ = false;  // use query_'s one branch instead
  std::string error_;                    // why a form did not compile
};

}  // namespace morvaxel::binding

MORVAXEL_REFUSE_UNINITIALISED(morvaxel::binding::PyXPath);

#endif  // MORVAXEL_BINDING_COMPILED_XPATH_H_
