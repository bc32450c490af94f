// Reading an XML file into memory for parse_file: the whole file as raw
// bytes, in one block of its size when the size is known up front.
#ifndef MORVAXEL_BINDING_FILE_READER_H_
#define MORVAXEL_BINDING_FILE_READER_H_

#include <pybind11/pybind11.h>

#include <string>

#include "binding/xml_text.h"

namespace morvaxel::binding {

// A file name as the operating system takes it: os.fspath of what the caller
// passed (a str, bytes or any os.PathLike), a str encoded as the file system
// encodes names.
struct FilePath {
  std::string bytes;
};

// The bytes of the file at `path`. A path that cannot be opened, or that
// opens but cannot be read (a directory, an I/O error), raises RuntimeError
// ("Cannot open file: PATH") rather than giving an empty document. Input too
// large for a document (kMaxInputSize) raises ValueError: a regular file by
// its size, before anything is read; anything else (a pipe, a device such as
// /dev/zero) as soon as that much has been read. Throws std::bad_alloc when
// out of memory.
XmlText read_file(const std::string& path);

}  // namespace morvaxel::binding

namespace pybind11::detail {

template <>
struct type_caster<morvaxel::binding::FilePath> {
  PYBIND11_TYPE_CASTER(morvaxel::binding::FilePath,
                       const_name("str | bytes | os.PathLike"));

  bool load(handle src, bool /*convert*/) {
    // Anything os.fspath refuses is an incompatible argument (TypeError).
    PyObject* path = PyOS_FSPath(src.ptr());
    if (path == nullptr) {
      PyErr_Clear();
      return false;
    }
    object owned = reinterpret_steal<object>(path);
    if (PyUnicode_Check(path)) {
      PyObject* encoded = PyUnicode_EncodeFSDefault(path);
      if (encoded == nullptr) {
        PyErr_Clear();
        return false;
      }
      owned = reinterpret_steal<object>(encoded);
    }
    value.bytes.assign(PyBytes_AS_STRING(owned.ptr()),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(owned.ptr())));
    return true;
  }
};

}  // namespace pybind11::detail

#endif  // MORVAXEL_BINDING_FILE_READER_H_
