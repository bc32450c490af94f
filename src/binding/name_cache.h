// NameCache: the str objects of one document's element and attribute names.
// Names repeat throughout a document, so a read hands out the str already
// made for an equal name instead of decoding a new one; as a dict key (in
// Element.attrs) that str also brings its hash, computed once. Slots are
// picked by the node's name tag, two per tag, and a name that finds both
// taken by other names replaces the older one, so the cache never grows
// past 256 strs. Equal names give equal strs either way: only the identity
// of the objects can show the cache.
#ifndef MORVAXEL_BINDING_NAME_CACHE_H_
#define MORVAXEL_BINDING_NAME_CACHE_H_

#include <Python.h>

#include <array>
#include <cstdint>

#include "core/document.h"

namespace morvaxel::binding {

class NameCache {
 public:
  NameCache() = default;
  NameCache(const NameCache&) = delete;
  NameCache& operator=(const NameCache&) = delete;
  // Releases the strs, so it runs with the GIL held, as the teardown of
  // the Python Document that owns it does.
  ~NameCache();

  // A new reference to the str of n's name (strict UTF-8), or nullptr with
  // UnicodeDecodeError or MemoryError set.
  PyObject* name(const Node& n);

 private:
  struct Slot {
    const char* bytes = nullptr;
    std::uint32_t length = 0;
    PyObject* str = nullptr;
  };
  std::array<Slot, 256> slots_{};
  std::array<std::uint8_t, 128> older_{};  // per tag: the slot to replace
};

}  // namespace morvaxel::binding

#endif  // MORVAXEL_BINDING_NAME_CACHE_H_
