// XmlText: how XML text crosses from Python without a copy. An ASCII `str`
// (whose characters are its UTF-8 bytes) and `bytes` are read in place, kept
// alive by a reference, as is a str whose UTF-8 form CPython has already
// cached; any other str is encoded once into a block of the document's own,
// and a mutable `bytearray` is copied into one. The caster shows the argument
// as `str` in signatures and, like pybind11's own string caster, refuses
// anything else (and a str that cannot be encoded as UTF-8), which gives the
// standard TypeError for incompatible arguments.
#ifndef MORVAXEL_BINDING_XML_TEXT_H_
#define MORVAXEL_BINDING_XML_TEXT_H_

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "binding/text_codec.h"
#include "core/block.h"

namespace morvaxel::binding {

struct XmlText {
  pybind11::object owner;  // the str or bytes whose buffer `view` reads
  std::string copy;        // owns the bytes when nothing else does
  Block block;             // or this, for large texts (huge pages)
  std::string_view view;
  // Already characters (from a str, or a document's own text coming back
  // from a pickle), so no encoding is detected.
  bool already_utf8 = false;

  XmlText() = default;
  explicit XmlText(std::string bytes) : copy(std::move(bytes)), view(copy) {}
  XmlText(Block bytes, std::size_t size)
      : block(std::move(bytes)), view(block.get(), size) {}
  // A copy of data[0..size) in a block of its own.
  static XmlText copy_of(const char* data, std::size_t size) {
    Block b(static_cast<char*>(allocate_block(size == 0 ? 1 : size)));
    if (!b) throw std::bad_alloc();
    if (size != 0) std::memcpy(b.get(), data, size);
    return XmlText(std::move(b), size);
  }
  XmlText(XmlText&& other) noexcept { *this = std::move(other); }
  XmlText& operator=(XmlText&& other) noexcept {
    owner = std::move(other.owner);
    bool own = other.view.data() == other.copy.data();
    std::size_t size = other.view.size();
    copy = std::move(other.copy);
    block = std::move(other.block);  // the bytes stay where they are
    view = own ? std::string_view(copy.data(), size) : other.view;
    already_utf8 = other.already_utf8;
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
      if (!PyUnicode_IS_ASCII(obj) &&
          reinterpret_cast<PyCompactUnicodeObject*>(obj)->utf8 == nullptr) {
        std::size_t size = 0;
        morvaxel::binding::Block bytes;
        if (!morvaxel::binding::encode_utf8(obj, bytes, size)) {
          // The right type with a character no XML text holds: saying that
          // no overload takes a str would mislead.
          throw type_error(morvaxel::binding::lone_surrogate_message(obj));
        }
        value = morvaxel::binding::XmlText(std::move(bytes), size);
        value.already_utf8 = true;
        return true;
      }
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
      if (data == nullptr) {
        PyErr_Clear();
        return false;
      }
      value.owner = reinterpret_borrow<object>(src);
      value.view = {data, static_cast<std::size_t>(size)};
      value.already_utf8 = true;
      return true;
    }
    if (PyBytes_Check(obj)) {
      value.owner = reinterpret_borrow<object>(src);
      value.view = {PyBytes_AS_STRING(obj),
                    static_cast<std::size_t>(PyBytes_GET_SIZE(obj))};
      return true;
    }
    if (PyByteArray_Check(obj)) {
      value = morvaxel::binding::XmlText::copy_of(
          PyByteArray_AS_STRING(obj),
          static_cast<std::size_t>(PyByteArray_GET_SIZE(obj)));
      return true;
    }
    return false;
  }
};

}  // namespace pybind11::detail

#endif  // MORVAXEL_BINDING_XML_TEXT_H_
