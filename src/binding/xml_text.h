// XmlText: how XML text crosses from Python without a copy. A `str` is read
// through its UTF-8 buffer and `bytes` directly, both kept alive by a
// reference; only a mutable `bytearray` is copied. The caster shows the
// argument as `str` in signatures and, like pybind11's own string caster,
// refuses anything else (and a str that cannot be encoded as UTF-8), which
// gives the standard TypeError for incompatible arguments.
#ifndef MORVAXEL_BINDING_XML_TEXT_H_
#define MORVAXEL_BINDING_XML_TEXT_H_

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace morvaxel::binding {

struct XmlText {
  pybind11::object owner;  // the str or bytes whose buffer `view` reads
  std::string copy;        // owns the bytes when nothing else does
  std::string_view view;

  XmlText() = default;
  explicit XmlText(std::string bytes) : copy(std::move(bytes)), view(copy) {}
  XmlText(XmlText&& other) noexcept { *this = std::move(other); }
  XmlText& operator=(XmlText&& other) noexcept {
    owner = std::move(other.owner);
    bool own = other.view.data() == other.copy.data();
    std::size_t size = other.view.size();
    copy = std::move(other.copy);
    view = own ? std::string_view(copy.data(), size) : other.view;
    other.view = {};
    return *this;
  }
};

}  // namespace morvaxel::binding

namespace pybind11::detail {

template <>
struct type_caster<morvaxel::binding::XmlText> {
  PYBIND11_TYPE_CASTER(morvaxel::binding::XmlText, const_name("str"));

  bool load(handle src, bool /*convert*/) {
    PyObject* obj = src.ptr();
    if (PyUnicode_Check(obj)) {
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
      if (data == nullptr) {
        PyErr_Clear();
        return false;
      }
      value.owner = reinterpret_borrow<object>(src);
      value.view = {data, static_cast<std::size_t>(size)};
      return true;
    }
    if (PyBytes_Check(obj)) {
      value.owner = reinterpret_borrow<object>(src);
      value.view = {PyBytes_AS_STRING(obj),
                    static_cast<std::size_t>(PyBytes_GET_SIZE(obj))};
      return true;
    }
    if (PyByteArray_Check(obj)) {
      value = morvaxel::binding::XmlText(
          std::string(PyByteArray_AS_STRING(obj),
                      static_cast<std::size_t>(PyByteArray_GET_SIZE(obj))));
      return true;
    }
    return false;
  }
};

}  // namespace pybind11::detail

#endif  // MORVAXEL_BINDING_XML_TEXT_H_
