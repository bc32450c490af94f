// A regular file is read straight into a block of its size (huge pages for a
// large one, and no zero-filling first); whatever follows (a file that grew,
// or one whose size is not known, such as a pipe) is read in chunks after
// it.
#include "binding/file_reader.h"

#include <pybind11/pybind11.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "binding/text_codec.h"
#include "core/block.h"

namespace morvaxel::binding {

namespace {

// The file's bytes: a block of the size fstat reports, then whatever
// follows it. False when the file cannot be opened or read. Touches no
// Python object, so it runs without the interpreter lock.
bool read_all(const std::string& path, Block& block, std::size_t& got,
              std::string& rest) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, &std::fclose);
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    std::size_t size = static_cast<std::size_t>(st.st_size);
    block.reset(static_cast<char*>(allocate_block(size)));
    if (!block) throw std::bad_alloc();
    got = std::fread(block.get(), 1, size, f);
  }
  char chunk[65536];
  while (std::size_t more = std::fread(chunk, 1, sizeof chunk, f)) {
    rest.append(chunk, more);
  }
  return !std::ferror(f);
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
  Block block;
  std::size_t got = 0;
  std::string rest;
  // The file's size is not known before it is opened, and a read can block
  // on a slow disk or a pipe however small the file is: always unlocked.
  bool ok = false;
  {
    pybind11::gil_scoped_release release;
    ok = read_all(path, block, got, rest);
  }
  if (!ok) throw fail();
  if (rest.empty() && block) return XmlText(std::move(block), got);
  return XmlText(std::string(block.get(), got) + rest);
}

}  // namespace morvaxel::binding
