// A regular file is read straight into a block of its size (huge pages for a
// large one, and no zero-filling first); whatever follows (a file that grew,
// or one whose size is not known, such as a pipe) is read into the same
// block, grown as needed, up to the largest input a document can hold.
#include "binding/file_reader.h"

#include <pybind11/pybind11.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "binding/text_codec.h"
#include "core/block.h"
#include "core/file_input.h"
#include "core/xml_parser.h"

namespace morvaxel::binding {

namespace {

// The file's bytes into `buffer`. False when the file cannot be opened or
// read; std::length_error for input too large for a document: a regular file
// by its size, before gigabytes are read for nothing, anything else (a pipe,
// a device such as /dev/zero) once that much has come, rather than when
// memory runs out. Touches no Python object, so it runs without the
// interpreter lock.
bool read_all(const std::string& path, InputBuffer& buffer) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, &std::fclose);
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    std::size_t size = static_cast<std::size_t>(st.st_size);
    if (size > kMaxInputSize) {
      throw std::length_error(
          "XML input too large: documents must be smaller than 4 GiB");
    }
    buffer.data = static_cast<char*>(allocate_block(size));
    if (buffer.data == nullptr) throw std::bad_alloc();
    buffer.capacity = size;
    buffer.size = std::fread(buffer.data, 1, size, f);
  }
  return read_to_end(f, buffer, kMaxInputSize);
}

}  // namespace

XmlText read_file(const std::string& path) {
  // The message names the path as the caller passed it; bytes that are not
  // UTF-8 show as \x escapes, so the error stays a RuntimeError rather than
  // turning into a UnicodeDecodeError while it is being raised.
  auto fail = [&path]() -> pybind11::error_already_set {
    std::string message = "Cannot open file: " + path;
    PyObject* text = PyUnicode_DecodeUTF8(
        message.data(), static_cast<Py_ssize_t>(message.size()),
        "backslashreplace");
    if (text != nullptr) {
      PyErr_SetObject(PyExc_RuntimeError, text);
      Py_DECREF(text);
    }
    return pybind11::error_already_set();
  };
  if (path.find('\0') != std::string::npos) throw fail();
  InputBuffer buffer;
  // The file's size is not known before it is opened, and a read can block
  // on a slow disk or a pipe however small the file is: always unlocked.
  bool ok = false;
  {
    pybind11::gil_scoped_release release;
    ok = read_all(path, buffer);
  }
  if (!ok) throw fail();
  const std::size_t size = buffer.size;
  if (size == 0) return XmlText(std::string());
  return XmlText(Block(buffer.release()), size);
}

}  // namespace morvaxel::binding
