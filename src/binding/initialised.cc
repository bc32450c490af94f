// An instance's holder is constructed together with its value, by the
// class's constructor or by the code that hands out handles, so a holder
// not yet constructed means nothing ran.
#include "binding/initialised.h"

#include <string>

namespace morvaxel::binding {

namespace py = pybind11;

void refuse_uninitialised(py::handle src, const py::detail::type_info* info) {
  if (info == nullptr || !PyObject_TypeCheck(src.ptr(), info->type)) return;
  auto* inst = reinterpret_cast<py::detail::instance*>(src.ptr());
  py::detail::value_and_holder v_h =
      inst->get_value_and_holder(info, /*throw_if_missing=*/false);
  if (v_h.inst == nullptr || v_h.holder_constructed()) return;
  throw py::type_error("uninitialised " +
                       py::handle(reinterpret_cast<PyObject*>(info->type))
                           .attr("__name__")
                           .cast<std::string>());
}

}  // namespace morvaxel::binding
