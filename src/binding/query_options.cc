// The mapping is read through its items() so that any Mapping works (a dict,
// a MappingProxyType, a user class), as the other query libraries accept.
#include "binding/query_options.h"

#include <string>
#include <unordered_map>
#include <utility>

namespace py = pybind11;

namespace morvaxel::binding {

// Checks and copies the caller's namespaces pair by pair into a local map, and hands it to the
// options only after the last pair passes, so a bad pair throws before any options are returned.
// None leaves the options' namespaces untouched.
xpath::CompileOptions query_options(const py::object& namespaces, bool strict) {
  xpath::CompileOptions options;
  options.strict = strict;
  if (namespaces.is_none()) return options;
  if (!py::hasattr(namespaces, "items")) {
    throw py::type_error(
        "namespaces must be a mapping of prefixes to URIs, not '" +
        std::string(Py_TYPE(namespaces.ptr())->tp_name) + "'");
  }
  std::unordered_map<std::string, std::string> mapping;
  for (py::handle item : namespaces.attr("items")()) {
    if (!py::isinstance<py::tuple>(item)) {
      throw py::type_error("namespaces.items() must give (prefix, URI) pairs");
    }
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    // The size test comes first, so a shorter tuple is rejected before pair[0] or pair[1] is read.
    if (pair.size() != 2 || !py::isinstance<py::str>(pair[0]) ||
        !py::isinstance<py::str>(pair[1])) {
      throw py::type_error(
          "namespaces must map str prefixes to str URIs, got " +
          std::string(py::repr(item)));
    }
    std::string prefix = pair[0].cast<std::string>();
    if (prefix.empty() || prefix.find(':') != std::string::npos) {
      throw py::value_error("namespace prefix " +
                            std::string(py::repr(pair[0])) +
                            " cannot be used in a query (empty or with ':')");
    }
    // A user class's items() may repeat a prefix, and the later pair wins: ("a", "u1") then ("a",
    // "u2") leaves "a" bound to "u2".
    mapping.insert_or_assign(std::move(prefix), pair[1].cast<std::string>());
  }
  options.namespaces = std::move(mapping);
  return options;
}

}  // namespace morvaxel::binding
