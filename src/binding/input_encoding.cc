// Names are resolved through codecs.lookup, so every alias CPython accepts
// works and the canonical name decides the path taken. A name must look like
// an encoding name (letters, digits, '.', '_', '-', starting with a letter)
// before it is looked up, so arbitrary declaration bytes never reach the
// registry's search functions.
#include "binding/input_encoding.h"

#include <pybind11/pybind11.h>

#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "binding/text_codec.h"
#include "binding/without_gil.h"
#include "core/block.h"
#include "core/encoding.h"

namespace morvaxel::binding {
namespace {

namespace py = pybind11;

bool is_encoding_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  auto alpha = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  if (!alpha(name[0])) return false;
  for (char c : name) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' &&
        c != '-') {
      return false;
    }
  }
  return true;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// CPython's canonical name for `name` ("utf-8", "iso8859-1", "cp1252"...),
// or "" when it knows no such text encoding.
std::string canonical_name(std::string_view name) {
  // The usual declaration needs no trip through the registry.
  if (equals_ignoring_case(name, "utf-8") ||
      equals_ignoring_case(name, "utf8")) {
    return "utf-8";
  }
  if (!is_encoding_name(name)) return "";
  try {
    py::object info = py::module_::import("codecs").attr("lookup")(
        py::str(name.data(), name.size()));
    return info.attr("name").cast<std::string>();
  } catch (py::error_already_set&) {
    return "";  // LookupError: an unknown name
  }
}

// `text` without its first `mark` bytes, still owned by what owned them.
XmlText drop_mark(XmlText text, std::size_t mark) {
  if (!text.copy.empty()) {
    // The view must keep pointing into `copy`; a fresh block is simplest.
    return XmlText::copy_of(text.view.data() + mark, text.view.size() - mark);
  }
  text.view.remove_prefix(mark);
  return text;
}

// The UTF-8 form of `input` read as `encoding`, or `fallback` unchanged when
// it does not decode.
XmlText transcode(std::string_view input, Encoding encoding, XmlText fallback) {
  const std::size_t capacity = max_utf8_size(input.size(), encoding);
  Block block(static_cast<char*>(allocate_block(capacity == 0 ? 1 : capacity)));
  if (!block) throw std::bad_alloc();
  // `input` is immutable bytes or a block of `fallback`'s own.
  const std::size_t size = without_gil(input.size(), [&] {
    return transcode_to_utf8(input, encoding, block.get());
  });
  if (size == std::numeric_limits<std::size_t>::max()) return fallback;
  return XmlText(std::move(block), size);
}

// The UTF-8 form of `input` decoded by CPython's codec `name`, or `fallback`
// unchanged when it does not decode.
XmlText decode_with_codec(std::string_view input, const std::string& name,
                          XmlText fallback) {
  PyObject* str =
      PyUnicode_Decode(input.data(), static_cast<Py_ssize_t>(input.size()),
                       name.c_str(), "strict");
  if (str == nullptr) {
    if (PyErr_ExceptionMatches(PyExc_MemoryError))
      throw py::error_already_set();
    PyErr_Clear();
    return fallback;
  }
  py::object owner = py::reinterpret_steal<py::object>(str);
  Block bytes;
  std::size_t size = 0;
  if (!encode_utf8(str, bytes, size)) {
    // Lone surrogates from a lenient codec: not text the parser can hold.
    PyErr_Clear();
    return fallback;
  }
  return XmlText(std::move(bytes), size);
}

}  // namespace

XmlText to_utf8(XmlText text) {
  if (text.already_utf8) return text;
  const DetectedEncoding detected = detect_encoding(text.view);
  if (detected.encoding != Encoding::Utf8) {
    std::string_view body = text.view.substr(detected.mark_length);
    return transcode(body, detected.encoding, std::move(text));
  }
  if (detected.mark_length != 0) {
    return drop_mark(std::move(text), detected.mark_length);
  }
  if (detected.declared.empty()) return text;
  const std::string name = canonical_name(detected.declared);
  // ASCII is UTF-8's first half; bytes above it are taken as they are,
  // exactly as for a name nobody knows.
  if (name.empty() || name == "utf-8" || name == "utf-8-sig" ||
      name == "ascii") {
    return text;
  }
  // A declaration that names UTF-16 or UTF-32 contradicts the first bytes,
  // which read "<?xml" in an ASCII-compatible encoding: it is not believed.
  if (name.starts_with("utf-16") || name.starts_with("utf-32")) return text;
  if (name == "iso8859-1") {
    std::string_view body = text.view;
    return transcode(body, Encoding::Latin1, std::move(text));
  }
  std::string_view body = text.view;
  return decode_with_codec(body, name, std::move(text));
}

}  // namespace morvaxel::binding
