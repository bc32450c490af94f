// Native work with the interpreter lock released, so other Python threads
// run (and other threads parse, query and write) meanwhile. Releasing and
// taking back the lock costs little on its own, but when another thread is
// running Python code, taking it back can wait for that thread's switch
// interval; work too short to pay for that keeps the lock. Callers size the
// work by the bytes it reads, and the threshold below was set by measuring
// parses and queries of small documents with and without a competing thread.
//
// Inside `work` nothing may touch a Python object: only native data that
// cannot change meanwhile (an immutable str or bytes kept alive by the
// caller, a copy, or a document, which is read-only once parsed).
#ifndef MORVAXEL_BINDING_WITHOUT_GIL_H_
#define MORVAXEL_BINDING_WITHOUT_GIL_H_

#include <pybind11/pybind11.h>

#include <cstddef>
#include <utility>

namespace morvaxel::binding {

// Work over fewer bytes than this runs with the lock held.
inline constexpr std::size_t kReleaseGilBytes = std::size_t{4} << 10;

// The bytes a query or writer may read in `doc`: its source and node table.
template <class Doc>
std::size_t document_bytes(const Doc& doc) {
  return doc.source_size + doc.node_count * sizeof(*doc.nodes);
}

// Runs `work()` and returns its result, with the interpreter lock released
// when `bytes` is at least kReleaseGilBytes. An exception from `work` passes
// through with the lock held again; it must be a C++ exception, never a
// pending Python error.
template <class Work>
decltype(auto) without_gil(std::size_t bytes, Work&& work) {
  if (bytes < kReleaseGilBytes) return std::forward<Work>(work)();
  pybind11::gil_scoped_release release;
  return std::forward<Work>(work)();
}

}  // namespace morvaxel::binding

#endif  // MORVAXEL_BINDING_WITHOUT_GIL_H_
